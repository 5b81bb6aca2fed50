// A certificate password that cannot be encrypted (the key file is unusable) refuses the save with
// the reason, and nothing is written. Its own program: the keys are read once per key file.
#include "tests/configurator/main_dialog_fixture.h"

#include <fstream>

namespace {

class EncryptionFailureTest : public MainDialogTest {
protected:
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
    EXPECT_EQ(0u, text.rfind("The certificate password could not be encrypted (error 7), so nothing was saved.\r\n\r\n", 0))
        << text;
    EXPECT_NE(std::string::npos, text.find(keyFolder / "keys.bin")) << text;
    EXPECT_EQ("Corvane Verimond Server Configuration", prompts.asked[0].caption);
    EXPECT_FALSE(StoredSubkeys(kProductKey));
    EXPECT_TRUE(dialog->IsOpen());
    EXPECT_EQ("secret", Text(IDC_PASSWORD));
}

}  // namespace
