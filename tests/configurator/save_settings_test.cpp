// Saving the main dialog: every value as the server reads it, the secrets, the clients' rewrite,
// and the saves that are refused with nothing written.
#include "configurator/secret_mask.h"
#include "foundation/registry_settings.h"
#include "tests/configurator/main_dialog_fixture.h"

#include <sqlite3.h>

#include <optional>

namespace {

// Path of the key that holds one subkey per client; the tests read clients back through it with
// StoredSubkeys and StoredDword.
const std::string kClients = std::string(kProductKey) + "\\Clients";

// Whether another connection could begin writing the store now, without waiting for it.
bool StoreWritableNow()
{
    // Opens a separate connection to the store file and takes the write lock with BEGIN IMMEDIATE,
    // rolling back at once so nothing is written. No busy timeout is set, so the call fails at
    // once while another connection holds a write transaction, and false then means the dialog's
    // group was still open. The handle is closed in every case, since sqlite3_open_v2 can return a
    // handle even when it fails, and closing a null handle does nothing.
    sqlite3* store = nullptr;
    const bool writable =
        sqlite3_open_v2(RegistryStorePath().c_str(), &store, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(store, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(store);
    return writable;
}

// With nothing stored, Apply writes the defaults the dialog showed (security type 2, port 443, an
// empty certificate, log level 0, log size 1000000) and creates an empty Clients key, but no
// VersionListNumber.
TEST_F(MainDialogTest, NoProductKey_ApplyWritesEveryValueAndAnEmptyClientsKey)
{
    Open();
    Click(IDC_APPLY);
    // The streamed text is built only when the expectation fails, that is when a prompt was
    // recorded, so index 0 exists whenever it is read.
    EXPECT_TRUE(prompts.asked.empty()) << prompts.Texts()[0];
    EXPECT_EQ(2u, StoredDword(kProductKey, "SecurityType"));
    EXPECT_EQ(443u, StoredDword(kProductKey, "SecureSoapPort"));
    EXPECT_EQ("", StoredText(kProductKey, "Certificate"));
    // The empty password field is a typed (empty) password.
    EXPECT_EQ("", Decrypted(StoredText(kProductKey, "CertInfo").value_or("")));
    EXPECT_EQ(0u, StoredDword(kProductKey, "LogLevel"));
    EXPECT_EQ(1000000u, StoredDword(kProductKey, "LogSize"));
    EXPECT_EQ(std::vector<std::string>{}, StoredSubkeys(kClients));
    EXPECT_FALSE(StoredDword(kProductKey, "VersionListNumber"));
    // After the save the password field shows the mask instead of the empty text, so it now stands
    // for the CertInfo just stored.
    EXPECT_EQ(kSecretMask, Text(IDC_PASSWORD));
    EXPECT_FALSE(dialog->IsModified());
    EXPECT_FALSE(ApplyEnabled());
    EXPECT_FALSE(SaveEnabled());
}

// A SecurityType of 7 comes back unchanged after a save of another field, and the masked password
// leaves the stored CertInfo byte for byte as it was rather than storing it anew.
TEST_F(MainDialogTest, SecurityTypeIsWrittenBackAsLoadedAndTheMaskKeepsCertInfo)
{
    const std::string certInfo = KvqText("kept");
    StoreDword(kProductKey, "SecurityType", 7);
    StoreText(kProductKey, "CertInfo", certInfo);
    StoreDword(kProductKey, "SecureSoapPort", 443);
    Open();
    Type(IDC_PORT, "8443");
    EXPECT_TRUE(dialog->IsModified());
    // Saves through the File menu instead of Apply, so both ways of saving are covered.
    Menu(ID_FILE_SAVE);
    EXPECT_EQ(8443u, StoredDword(kProductKey, "SecureSoapPort"));
    EXPECT_EQ(7u, StoredDword(kProductKey, "SecurityType"));
    EXPECT_EQ(certInfo, StoredText(kProductKey, "CertInfo"));
}

// A typed password, here with non-ASCII letters, is stored encrypted and read back in clear by the
// server's own reader.
TEST_F(MainDialogTest, ATypedPasswordIsStoredAsKvqTextThatTheServerDecrypts)
{
    StoreText(kProductKey, "CertInfo", KvqText("old"));
    StoreText(kProductKey, "Certificate", "/tmp/server.pem");
    StoreDword(kProductKey, "SecureSoapPort", 8443);
    Open();
    Type(IDC_PASSWORD, "pässwörd");
    EXPECT_TRUE(dialog->IsModified());
    Click(IDC_APPLY);
    const std::optional<std::string> stored = StoredText(kProductKey, "CertInfo");
    ASSERT_TRUE(stored);
    // rfind with position 0 looks only at the start, so the result is 0 exactly when the stored
    // text begins with the prefix.
    EXPECT_EQ(0u, stored->rfind("{kvq} 1,", 0));
    qlfDumbStringImp<char> certificate;
    qlfSecureArray<char> password;
    uint32_t port = 0;
    ASSERT_TRUE(ReadSoapServerSettings(certificate, password, port));
    EXPECT_EQ("pässwörd", std::string(password.getData()));
    EXPECT_EQ(kSecretMask, Text(IDC_PASSWORD));
    // The dialog keeps the stored text, so a later save with the mask still in place writes these
    // same bytes.
    EXPECT_EQ(*stored, dialog->certInfo);
    EXPECT_FALSE(dialog->IsModified());
}

// One stored certificate text: its bytes, its string type, the type used for both secrets, and
// what the edit is expected to show.
struct StoredTextCase {
    const char* what;
    std::string certificate;
    DWORD certificateType;
    DWORD secretTypes;  // of CertInfo and the client's SharedSecret
    QString shown;      // what the certificate edit shows
};

// A text shown and not edited goes back with the bytes it was read with, whichever string type
// held it; one that is no UTF-8 is shown as near as may be and does not mark the dialog modified.
TEST_F(MainDialogTest, StoredTextsSurviveASaveOfAnotherFieldByteForByte)
{
    // In the first case the lone byte 0xE9 is not valid UTF-8, so the edit shows U+FFFD in its
    // place while the save must still write 0xE9. In the second case %HOST% must come back
    // unexpanded.
    const StoredTextCase cases[] = {
        {"no UTF-8", "/etc/verimond/caf\xe9.pem", REG_SZ, REG_SZ, QStringLiteral("/etc/verimond/caf\uFFFD.pem")},
        {"expandable", "/etc/verimond/%HOST%.pem", REG_EXPAND_SZ, REG_EXPAND_SZ,
         QStringLiteral("/etc/verimond/%HOST%.pem")},
    };
    const std::string certInfo = KvqText("password");
    const std::string secret = KvqText("shared");
    for (const StoredTextCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each pass stores every key again, overwriting the previous case. LogSize starts at
        // 1000000 so that typing 70000 is a real change that forces a save.
        StoreDword(kProductKey, "SecureSoapPort", 443);
        StoreDword(kProductKey, "LogSize", 1000000);
        StoreText(kProductKey, "Certificate", c.certificate, c.certificateType);
        StoreText(kProductKey, "CertInfo", certInfo, c.secretTypes);
        StoreText(kClients + "\\ClientInfo0", "SharedSecret", secret, c.secretTypes);
        StoreDword(kClients + "\\ClientInfo0", "IPAddress", 0x0A000001);
        Open();
        EXPECT_EQ(c.shown, static_cast<QLineEdit*>(Control(IDC_CERTIFICATE))->text());
        EXPECT_EQ(kSecretMask, Text(IDC_PASSWORD));
        EXPECT_EQ(kSecretMask, Rows(IDC_CLIENT_LIST)[0][2]);
        EXPECT_FALSE(dialog->IsModified());

        // Only the log size is edited, so every other text is checked to see that it comes back
        // exactly as it was read.
        Type(IDC_LOG_SIZE, "70000");
        Click(IDC_APPLY);
        EXPECT_TRUE(prompts.asked.empty());
        EXPECT_EQ(70000u, StoredDword(kProductKey, "LogSize"));
        // Written as the server reads them.
        EXPECT_EQ(c.certificate, StoredText(kProductKey, "Certificate"));
        EXPECT_EQ(certInfo, StoredText(kProductKey, "CertInfo"));
        EXPECT_EQ(secret, StoredText(kClients + "\\ClientInfo0", "SharedSecret"));
        qlfDumbStringImp<char> certificate;
        qlfSecureArray<char> password;
        uint32_t port = 0;
        // The server's reader must find the certificate bytes unchanged and decrypt the password
        // that was kept.
        ASSERT_TRUE(ReadSoapServerSettings(certificate, password, port));
        EXPECT_EQ(c.certificate, certificate.c_str());
        EXPECT_EQ("password", std::string(password.getData()));
    }
}

// Return in the log size edit closes the dialog with IDOK. Since nothing was edited, nothing is
// written: the 9443 stored behind the dialog survives, and LogLevel stays absent.
TEST_F(MainDialogTest, SavingWithoutAChangeWritesNothing)
{
    StoreDword(kProductKey, "SecureSoapPort", 8443);
    Open();
    StoreDword(kProductKey, "SecureSoapPort", 9443);  // changed behind the dialog's back
    QTest::keyClick(Control(IDC_LOG_SIZE), Qt::Key_Return);
    EXPECT_FALSE(dialog->IsOpen());
    EXPECT_EQ(IDOK, dialog->GetResult());
    EXPECT_EQ(9443u, StoredDword(kProductKey, "SecureSoapPort"));
    EXPECT_FALSE(StoredDword(kProductKey, "LogLevel"));
}

// Three clients with arbitrary subkey names are read in; after the first one is removed, the save
// replaces them with ClientInfo0 and ClientInfo1 in list order, so Beta, which is disabled,
// becomes ClientInfo0 with Enabled 0.
TEST_F(MainDialogTest, ClientsAreRewrittenAsNumberedSubkeysInListOrder)
{
    StoreDword(kProductKey, "SecureSoapPort", 443);
    StoreClient("Alpha", 0x0A000001, 5, true, "one");
    StoreClient("Beta", 0x0A000002, 6, false, "two");
    StoreClient("Gamma", 0x0A000003, 7, true, "three");
    Open();
    // Changing the list directly bypasses the controls, so the dialog is marked modified by hand;
    // a save of an unmodified dialog writes nothing.
    dialog->clients.pop_front();
    dialog->SetModified(true);
    Click(IDC_APPLY);
    EXPECT_EQ((std::vector<std::string>{"ClientInfo0", "ClientInfo1"}), StoredSubkeys(kClients));
    EXPECT_EQ(0x0A000002u, StoredDword(kClients + "\\ClientInfo0", "IPAddress"));
    EXPECT_EQ(6u, StoredDword(kClients + "\\ClientInfo0", "Range"));
    EXPECT_EQ(0u, StoredDword(kClients + "\\ClientInfo0", "Enabled"));
    EXPECT_EQ("two", Decrypted(StoredText(kClients + "\\ClientInfo0", "SharedSecret").value_or("")));
    EXPECT_EQ(0x0A000003u, StoredDword(kClients + "\\ClientInfo1", "IPAddress"));
    EXPECT_EQ(1u, StoredDword(kClients + "\\ClientInfo1", "Enabled"));
}

// One refused edit: the control, the text typed into it, and the only prompt expected.
struct RefusedEditCase {
    int control;
    const char* text;
    const char* prompt;
};

TEST_F(MainDialogTest, AnEditThatBringsAPromptStopsTheSaveAndKeepsTheFocus)
{
    // Port refuses empty input and values over 65535, log level refuses values over 255 and empty
    // input, and log size refuses non-digits and a number too large, each with its own prompt
    // text.
    const RefusedEditCase cases[] = {
        {IDC_PORT, "", "Enter a positive integer."},
        {IDC_PORT, "70000", "Enter an integer between 0 and 65535."},
        {IDC_LOG_LEVEL, "300", "Enter an integer between 0 and 255."},
        {IDC_LOG_LEVEL, "", "Enter an integer."},
        {IDC_LOG_SIZE, "12x", "Enter an integer."},
        {IDC_LOG_SIZE, "99999999999", "Enter an integer."},
    };
    // A stored LogLevel of 20 shows that a refused save wrote nothing, even when the refused
    // control is the log level itself.
    StoreDword(kProductKey, "LogLevel", 20);
    for (const RefusedEditCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared on each pass so that the comparison sees only this case's prompt.
        prompts.asked.clear();
        Open();
        Type(c.control, c.text);
        // A valid second edit, so the test proves the bad field blocks a save that would otherwise
        // write something.
        Type(IDC_CERTIFICATE, "/tmp/other.pem");
        EXPECT_TRUE(dialog->IsModified());
        Click(IDC_APPLY);
        EXPECT_EQ(std::vector<std::string>{c.prompt}, prompts.Texts());
        EXPECT_EQ(Control(c.control), QApplication::focusWidget());
        EXPECT_FALSE(StoredDword(kProductKey, "SecureSoapPort"));
        EXPECT_EQ(20u, StoredDword(kProductKey, "LogLevel"));
        EXPECT_TRUE(dialog->IsModified());

        // OK keeps the dialog and its edits.
        Click(IDOK);
        EXPECT_TRUE(dialog->IsOpen());
        EXPECT_EQ(c.text, Text(c.control));
    }
}

// After the prompt the focus is on the log level with "300" selected, so the single key '5'
// replaces it with "5"; the second Apply then saves 5 with no further prompt, and the prompt count
// stays at 1.
TEST_F(MainDialogTest, AfterAPromptTheRefusedTextIsSelectedSoTypingReplacesIt)
{
    StoreDword(kProductKey, "SecureSoapPort", 443);
    Open();
    Type(IDC_LOG_LEVEL, "300");
    Click(IDC_APPLY);
    EXPECT_EQ(std::vector<std::string>{"Enter an integer between 0 and 255."}, prompts.Texts());
    QTest::keyClick(QApplication::focusWidget(), '5');
    EXPECT_EQ("5", Text(IDC_LOG_LEVEL));
    Click(IDC_APPLY);
    EXPECT_EQ(1u, prompts.asked.size());
    EXPECT_EQ(5u, StoredDword(kProductKey, "LogLevel"));
}

// Creating the lasting Clients subkey under a volatile product key fails only after the values
// have gone into the same group, so the checks show the whole group rolled back: the port stays
// 443 and no Certificate appears.
TEST_F(MainDialogTest, AFailedWriteIsReportedAndLeavesTheStoreAsItWas)
{
    // A volatile product key cannot hold the lasting Clients key: the save fails after it has
    // written the values.
    {
        TestKey product;
        ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, kProductKey, product, REG_OPTION_VOLATILE));
        SetTestDword(product, "SecureSoapPort", 443);
        SetTestDword(product, "LogLevel", 20);
    }
    Open();
    Type(IDC_PORT, "8443");
    // A changed client list, so that the save rewrites Clients.
    InfoClient client;
    client.ipAddress = 0x0A000001;
    client.range = 1;
    dialog->clients.push_back(client);
    // The failed group has ended before the message: the server can write meanwhile.
    std::optional<bool> writableWhileAsked;
    // Runs while the message box is up and records whether another connection could write the
    // store at that moment.
    prompts.whileAsking = [&] { writableWhileAsked = StoreWritableNow(); };
    Click(IDOK);
    EXPECT_EQ(true, writableWhileAsked);
    ASSERT_EQ(1u, prompts.asked.size());
    EXPECT_EQ("The settings could not be saved, and nothing was changed: Cannot create a stable subkey under a "
              "volatile parent key.",
              prompts.asked[0].text);
    EXPECT_EQ("Corvane Verimond Server Configuration", prompts.asked[0].caption);
    EXPECT_EQ(MB_OK, prompts.asked[0].type);
    EXPECT_EQ(443u, StoredDword(kProductKey, "SecureSoapPort"));
    EXPECT_FALSE(StoredText(kProductKey, "Certificate"));
    EXPECT_TRUE(dialog->IsOpen());
    EXPECT_TRUE(dialog->IsModified());
    EXPECT_EQ("8443", Text(IDC_PORT));
}

// The limits are 511 bytes for the certificate path and 207 for the password. One byte more is
// refused with the focus on that field and nothing written; at the limits the save goes through
// with no new prompt, and the server reads both back whole.
TEST_F(MainDialogTest, TextsTheServerCannotReadAreRefused)
{
    StoreDword(kProductKey, "SecureSoapPort", 443);
    Open();
    Type(IDC_CERTIFICATE, std::string(512, 'p'));
    Click(IDC_APPLY);
    EXPECT_EQ(std::vector<std::string>{"The certificate path is too long: the server reads at most 511 bytes of it."},
              prompts.Texts());
    EXPECT_EQ(Control(IDC_CERTIFICATE), QApplication::focusWidget());
    EXPECT_FALSE(StoredText(kProductKey, "Certificate"));

    // The certificate is now within its limit, so the password check is reached and gives the
    // second prompt.
    Type(IDC_CERTIFICATE, std::string(511, 'p'));
    Type(IDC_PASSWORD, std::string(208, 's'));
    Click(IDC_APPLY);
    EXPECT_EQ("The certificate password is too long: the server can read passwords of at most 207 bytes.",
              prompts.Texts().back());
    EXPECT_EQ(Control(IDC_PASSWORD), QApplication::focusWidget());
    EXPECT_FALSE(StoredText(kProductKey, "Certificate"));

    Type(IDC_PASSWORD, std::string(207, 's'));
    Click(IDC_APPLY);
    EXPECT_EQ(2u, prompts.asked.size());
    qlfDumbStringImp<char> certificate;
    qlfSecureArray<char> password;
    uint32_t port = 0;
    ASSERT_TRUE(ReadSoapServerSettings(certificate, password, port));
    EXPECT_EQ(std::string(511, 'p'), certificate.c_str());
    EXPECT_EQ(std::string(207, 's'), password.getData());
}

}  // namespace
