// The main dialog filled from the product key: a full key, missing values, a missing key, numbers
// of another type, and the clients.
#include "configurator/secret_mask.h"
#include "tests/configurator/main_dialog_fixture.h"

namespace {

TEST_F(MainDialogTest, NoProductKey_ShowsTheDefaultsAndIsModifiedFromTheStart)
{
    Open();
    EXPECT_EQ("443", Text(IDC_PORT));
    EXPECT_EQ("", Text(IDC_CERTIFICATE));
    EXPECT_EQ("", Text(IDC_PASSWORD));
    // With no key at all the log level shows 0, unlike the 255 that appears when the key exists
    // but lacks the value.
    EXPECT_EQ("0", Text(IDC_LOG_LEVEL));
    EXPECT_EQ("1000000", Text(IDC_LOG_SIZE));
    EXPECT_TRUE(Rows(IDC_CLIENT_LIST).empty());
    // The port edit's own notification finds 443 against the tracked 0.
    EXPECT_TRUE(dialog->IsModified());
    EXPECT_TRUE(SaveEnabled());
    EXPECT_TRUE(ApplyEnabled());
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(MainDialogTest, FullKey_ShowsEveryValueAndTheClientsUnmodified)
{
    StoreDword(kProductKey, "SecureSoapPort", 8443);
    StoreText(kProductKey, "Certificate", "/etc/verimond/zertifikat-ä.pem");
    // CertInfo holds the password in the encrypted form that KvqText produces.
    StoreText(kProductKey, "CertInfo", KvqText("password"));
    StoreDword(kProductKey, "LogLevel", 20);
    StoreDword(kProductKey, "LogSize", 60000);
    StoreDword(kProductKey, "SecurityType", 7);
    StoreClient("ClientInfo0", 0x0A000001, 5, true, "one");
    StoreClient("ClientInfo1", 0xC0A80164, 1, false, "two");
    Open();
    EXPECT_EQ("8443", Text(IDC_PORT));
    EXPECT_EQ("/etc/verimond/zertifikat-ä.pem", Text(IDC_CERTIFICATE));
    // The edit holds the mask text, never the decrypted password; Qt shows it as eight bullets,
    // U+2022.
    EXPECT_EQ(kSecretMask, Text(IDC_PASSWORD));
    EXPECT_EQ(QString(8, QChar(0x2022)), static_cast<QLineEdit*>(Control(IDC_PASSWORD))->displayText());
    EXPECT_EQ("20", Text(IDC_LOG_LEVEL));
    EXPECT_EQ("60000", Text(IDC_LOG_SIZE));
    EXPECT_EQ(7u, dialog->securityType);
    const std::vector<std::vector<std::string>> kRows{{"10.0.0.1", "5", kSecretMask, "yes"},
                                                     {"192.168.1.100", "1", kSecretMask, "no"}};
    EXPECT_EQ(kRows, Rows(IDC_CLIENT_LIST));
    ASSERT_EQ(2u, dialog->clients.size());
    // Client secrets stay encrypted in memory; decrypting the first client's secret gives back
    // "one".
    EXPECT_EQ("one", Decrypted(dialog->clients.front().encryptedSecret));
    EXPECT_FALSE(dialog->IsModified());
    EXPECT_FALSE(SaveEnabled());
    EXPECT_FALSE(ApplyEnabled());
}

TEST_F(MainDialogTest, MissingValues_ShowTheirDefaultsUnmodified)
{
    // The key exists but holds only an unrelated value, so every setting the dialog reads is
    // missing.
    StoreDword(kProductKey, "VersionListNumber", 3);
    Open();
    EXPECT_EQ("443", Text(IDC_PORT));
    EXPECT_EQ("", Text(IDC_PASSWORD));
    EXPECT_EQ("255", Text(IDC_LOG_LEVEL));
    EXPECT_EQ("1000000", Text(IDC_LOG_SIZE));
    EXPECT_EQ(2u, dialog->securityType);
    EXPECT_FALSE(dialog->IsModified());
}

TEST_F(MainDialogTest, NumbersOfAnotherType_ReadAsMissing)
{
    StoreText(kProductKey, "SecureSoapPort", "8443");
    // Each value carries the right name with the wrong type; the dialog reads only REG_DWORD
    // numbers, so it falls back to the defaults.
    StoreText(kProductKey, "LogLevel", "\x14", REG_BINARY);
    StoreText(kProductKey, "LogSize", "123", REG_BINARY);  // four bytes with the NUL
    StoreText(kProductKey, "SecurityType", "7", REG_EXPAND_SZ);
    Open();
    EXPECT_EQ("443", Text(IDC_PORT));
    EXPECT_EQ("255", Text(IDC_LOG_LEVEL));
    EXPECT_EQ("1000000", Text(IDC_LOG_SIZE));
    EXPECT_EQ(2u, dialog->securityType);
}

TEST_F(MainDialogTest, TextsLongerThanTheirBuffers_ReadAsEmpty)
{
    // A certificate path of 2048 characters does not fit its buffer and shows empty, while a
    // CertInfo of 2047 characters still fits and is kept whole.
    StoreText(kProductKey, "Certificate", std::string(2048, 'c'));
    StoreText(kProductKey, "CertInfo", std::string(2047, 'k'));
    Open();
    EXPECT_EQ("", Text(IDC_CERTIFICATE));
    EXPECT_EQ(kSecretMask, Text(IDC_PASSWORD));
    EXPECT_EQ(std::string(2047, 'k'), dialog->certInfo);
}

TEST_F(MainDialogTest, Clients_WithoutASecretShowNoMaskAndSubkeysOfAnyNameLoad)
{
    StoreClient("Appliance", 0x7F000001, 1, true, "x");
    // A client subkey that has only an address loads with range 0, an empty secret column and
    // "no", so no client value is required.
    const std::string bare = std::string(kProductKey) + "\\Clients\\Bare";
    StoreDword(bare, "IPAddress", 0x01020304);
    Open();
    const std::vector<std::vector<std::string>> kRows{{"127.0.0.1", "1", kSecretMask, "yes"},
                                                     {"1.2.3.4", "0", "", "no"}};
    EXPECT_EQ(kRows, Rows(IDC_CLIENT_LIST));
}

}  // namespace
