// Two main dialogs on one store, with vmdreg writing between: a save writes only what its own
// dialog changed, and asks before it replaces a client list that changed since it was read.
#include "configurator/secret_mask.h"
#include "tests/configurator/client_dialog_driver.h"
#include "tests/service/child_process.h"
#include "tests/service/server_setup.h"

namespace {

const std::string kClients = std::string(kProductKey) + "\\Clients";
const char* const kListChanged =
    "The client list has been changed by another program since it was loaded. Replace it with this client list "
    "anyway?";

class SaveBesideOtherWritersTest : public MainDialogTest {
protected:
    void SetUp() override
    {
        StoreDword(kProductKey, "SecureSoapPort", FreePort());
        StoreDword(kProductKey, "LogLevel", 20);
        StoreClient("ClientInfo0", 0x0A000001, 1, true, "one");
        // Window B reads the store first, then window A.
        ASSERT_TRUE(ShowMainDialog(windowB));
        Open();
    }

    static void Vmdreg(const std::string& name, const std::string& type, const std::string& data)
    {
        std::string output;
        ASSERT_EQ(0, RunToEnd({VMDREG_PATH, "set", std::string("HKLM\\") + kProductKey, name, type, data}, output));
    }

    QWidget* ControlOfB(int id) { return windowB.GetDlgItem(id)->GetWidget(); }
    void ClickInB(int id) { QTest::mouseClick(ControlOfB(id), Qt::LeftButton); }

    std::vector<uint32_t> StoredAddresses()
    {
        std::vector<uint32_t> addresses;
        for (const std::string& name : StoredSubkeys(kClients).value_or(std::vector<std::string>{}))
            addresses.push_back(StoredDword(kClients + "\\" + name, "IPAddress").value_or(0));
        return addresses;
    }

    // Window A adds 10.0.0.2 with the secret "two" and applies.
    void AddASecondClientAndApply()
    {
        driver.Run({[](ClientDialogView& view) {
                       view.TypeAddress("10.0.0.2");
                       view.TypeRange("1");
                       view.TypeSecret("two");
                       view.ClickOk();
                   }},
                   [&] { Click(IDC_ADD_CLIENT); });
        Click(IDC_APPLY);
    }

    CMlvyVmdUIDlg windowB;
    ClientDialogDriver driver;
};

TEST_F(SaveBesideOtherWritersTest, ASaveKeepsWhatTheOtherWindowAndVmdregWrote)
{
    AddASecondClientAndApply();
    const std::string certInfo = KvqText("certificate password");
    Vmdreg("LogSize", "REG_DWORD", "5000");
    Vmdreg("CertInfo", "REG_SZ", certInfo);

    TypeInto(ControlOfB(IDC_LOG_LEVEL), "30");
    ClickInB(IDC_APPLY);
    EXPECT_TRUE(prompts.asked.empty()) << prompts.Texts()[0];
    EXPECT_FALSE(windowB.IsModified());
    EXPECT_EQ(30u, StoredDword(kProductKey, "LogLevel"));
    EXPECT_EQ(5000u, StoredDword(kProductKey, "LogSize"));
    EXPECT_EQ(certInfo, StoredText(kProductKey, "CertInfo"));
    EXPECT_EQ((std::vector<uint32_t>{0x0A000001, 0x0A000002}), StoredAddresses());
    EXPECT_EQ("two", Decrypted(StoredText(kClients + "\\ClientInfo1", "SharedSecret").value_or("")));
}

TEST_F(SaveBesideOtherWritersTest, ReplacingAClientListThatChangedMeanwhileIsAskedFirst)
{
    AddASecondClientAndApply();

    // B deletes its one client; No keeps the store and B with its edit.
    RECT row{};
    ASSERT_TRUE(windowB.clientListView.GetItemRect(0, &row));
    QTest::mouseClick(static_cast<QTreeWidget*>(ControlOfB(IDC_CLIENT_LIST))->viewport(), Qt::LeftButton, {},
                      QPoint(row.left + 10, (row.top + row.bottom) / 2));
    ASSERT_EQ(0, windowB.clientListView.GetNextItem(-1, LVNI_SELECTED));
    ClickInB(IDC_DELETE_CLIENT);
    TypeInto(ControlOfB(IDC_LOG_LEVEL), "30");
    prompts.answers = {IDNO};
    ClickInB(IDOK);
    ASSERT_EQ(std::vector<std::string>{kListChanged}, prompts.Texts());
    EXPECT_EQ("Corvane Verimond Server Configuration", prompts.asked[0].caption);
    EXPECT_EQ(MB_YESNO, prompts.asked[0].type);
    EXPECT_EQ(&windowB, prompts.asked[0].owner);
    EXPECT_TRUE(windowB.IsOpen());
    EXPECT_TRUE(windowB.IsModified());
    EXPECT_EQ(0, windowB.clientListView.GetItemCount());
    EXPECT_EQ((std::vector<uint32_t>{0x0A000001, 0x0A000002}), StoredAddresses());
    EXPECT_EQ(20u, StoredDword(kProductKey, "LogLevel"));

    // Yes replaces it with B's list.
    prompts.answers = {IDYES};
    ClickInB(IDC_APPLY);
    EXPECT_EQ(2u, prompts.asked.size());
    EXPECT_FALSE(windowB.IsModified());
    EXPECT_EQ(std::vector<uint32_t>{}, StoredAddresses());
    EXPECT_EQ(30u, StoredDword(kProductKey, "LogLevel"));

    // B's list is now the stored one: a further change of it is saved without a question.
    TypeInto(ControlOfB(IDC_LOG_LEVEL), "31");
    ClickInB(IDC_APPLY);
    EXPECT_EQ(2u, prompts.asked.size());
    EXPECT_EQ(31u, StoredDword(kProductKey, "LogLevel"));
}

}  // namespace
