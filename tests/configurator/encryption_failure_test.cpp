// A certificate password or shared secret that cannot be encrypted (the key file is unusable) is
// refused with the reason, and nothing changes.
#include "tests/configurator/client_dialog_driver.h"

#include <fstream>

namespace {

class EncryptionFailureTest : public MainDialogTest {
protected:
    // The key file holds too few bytes to be usable. The variable is set in the constructor, so it
    // is in place before the test opens the dialog.
    EncryptionFailureTest()
    {
        std::ofstream(keyFolder / "keys.bin") << "too short";
        setenv("VERIMOND_KEYFILE", (keyFolder / "keys.bin").c_str(), 1);
    }

    TempFolder keyFolder;
};

TEST_F(EncryptionFailureTest, ATypedPasswordWithoutUsableKeysIsReportedAndNothingIsWritten)
{
    Open();
    Type(IDC_PASSWORD, "secret");
    Click(IDOK);
    ASSERT_EQ(1u, prompts.asked.size());
    const std::string& text = prompts.asked[0].text;
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the reason line.
    EXPECT_EQ(0u, text.rfind("The certificate password could not be encrypted (error 7), so nothing was saved.\r\n\r\n", 0))
        << text;
    // The message names the unusable key file.
    EXPECT_NE(std::string::npos, text.find(keyFolder / "keys.bin")) << text;
    EXPECT_EQ("Corvane Verimond Server Configuration", prompts.asked[0].caption);
    // The product key is absent, which means nothing at all was saved.
    EXPECT_FALSE(StoredSubkeys(kProductKey));
    EXPECT_TRUE(dialog->IsOpen());
    // The dialog stays open with the typed password, so the user can try again.
    EXPECT_EQ("secret", Text(IDC_PASSWORD));
}

TEST_F(EncryptionFailureTest, ASharedSecretWithoutUsableKeysIsRefusedAndTheDialogComesAgain)
{
    const std::string stored = std::string(kProductKey) + "\\Clients\\ClientInfo0";
    StoreDword(stored, "IPAddress", 0x0A000001);
    StoreDword(stored, "Range", 1);
    StoreDword(stored, "Enabled", 1);
    // This stored text is later expected unchanged in the client list.
    StoreText(stored, "SharedSecret", "{kvq} stored text");
    Open();
    ClientDialogDriver driver;
    const auto typeSecret = [](ClientDialogView& view) {
        view.TypeSecret("typed");
        view.ClickOk();
    };
    const auto cancel = [](ClientDialogView& view) { view.ClickCancel(); };
    // The Add is refused and comes again with the typed address and secret, and then it is
    // cancelled.
    driver.Run({[](ClientDialogView& view) {
                    view.TypeAddress("10.0.0.2");
                    view.TypeSecret("typed");
                    view.ClickOk();
                },
                cancel},
               [&] { Click(IDC_ADD_CLIENT); });
    EXPECT_EQ("10.0.0.2", driver.shown.back().address);
    EXPECT_EQ("typed", driver.shown.back().secret);

    // A click 5 pixels down in the viewport lands on the only row, selecting it for Edit.
    QTest::mouseClick(static_cast<QTreeWidget*>(Control(IDC_CLIENT_LIST))->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
    // The typed secret cannot be encrypted either, so the Edit is refused in the same way and then
    // cancelled.
    driver.Run({typeSecret, cancel}, [&] { Click(IDC_EDIT_CLIENT); });

    ASSERT_EQ(2u, prompts.asked.size());
    const std::vector<std::string> kCaptions{"Error adding client", "Edit Client"};
    for (size_t i = 0; i < prompts.asked.size(); ++i) {
        const std::string& text = prompts.asked[i].text;
        EXPECT_EQ(0u, text.rfind("The shared secret could not be encrypted (error 7), so the client was not "
                                 "changed.\r\n\r\n",
                                 0))
            << text;
        EXPECT_NE(std::string::npos, text.find(keyFolder / "keys.bin")) << text;
        EXPECT_EQ(kCaptions[i], prompts.asked[i].caption);
    }
    ASSERT_EQ(1u, dialog->clients.size());
    // Neither refusal touched the stored client or marked the dialog modified.
    EXPECT_EQ("{kvq} stored text", dialog->clients.front().encryptedSecret);
    EXPECT_FALSE(dialog->IsModified());
}

}  // namespace
