/*
 * Tests reading the SOAP server settings and the version list number from the product key of a
 * test registry store, and how key file problems are logged. The fixture points the key file
 * variable at keys.bin in the store's folder and sets certificate, password and port to marker
 * values. writeAll stores a port, a certificate path and a password encrypted with
 * qlfEncryptKvqImp. read calls ReadSoapServerSettings, so each test can see which outputs changed.
 * The log tests move the working folder into the store's folder, where vmd.log is written and
 * read.
 */
#include "foundation/registry_settings.h"

#include "foundation/kvq_key_file.h"
#include "foundation/qlf_encrypt_kvq_imp.h"
#include "foundation/server_log.h"
#include "tests/platform/registry/test_store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class RegistrySettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The third argument 1 overwrites any earlier value. SetUp relies on this when a test
        // calls it again.
        setenv("VERIMOND_KEYFILE", (store.folder / "keys.bin").c_str(), 1);
        certificate = "unchanged certificate";
        // sizeof counts the NUL, so the marker password also reads as a C string.
        password.assign(kUnchangedPassword, sizeof kUnchangedPassword);
    }
    void TearDown() override { unsetenv("VERIMOND_KEYFILE"); }

    void createProductKey()
    {
        // The key is created once per test and the handle reused, so writeAll can be called many
        // times.
        if (product == nullptr) {
            ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, kProductKeyPath, product));
        }
    }

    std::string encrypt(const std::string& secret)
    {
        qlfArray<char> text;
        EXPECT_EQ(0u, qlfEncryptKvqImp<16>::encrypt(secret.data(), static_cast<uint32_t>(secret.size()), text, 1,
                                                   nullptr, 0));
        // The encrypted text is read up to its first NUL before being stored as a registry string.
        return text.getData();
    }

    void writeAll()
    {
        createProductKey();
        ASSERT_EQ(ERROR_SUCCESS, SetTestDword(product, "SecureSoapPort", 8443));
        ASSERT_EQ(ERROR_SUCCESS, SetTestString(product, "Certificate", "/etc/verimond/server.pem"));
        ASSERT_EQ(ERROR_SUCCESS, SetTestString(product, "CertInfo", encrypt("pass phrase").c_str()));
    }

    bool read() { return ReadSoapServerSettings(certificate, password, port); }

    TestRegistryStore store;
    TestKey product;
    qlfDumbStringImp<char> certificate;
    static constexpr char kUnchangedPassword[] = "unchanged password";
    qlfSecureArray<char> password;
    uint32_t port = 12345;
};

TEST_F(RegistrySettingsTest, SoapSettings_AllPresentAreReadAndDecrypted)
{
    writeAll();
    EXPECT_TRUE(read());
    EXPECT_EQ(8443u, port);
    EXPECT_STREQ("/etc/verimond/server.pem", certificate.c_str());
    EXPECT_STREQ("pass phrase", password.getData());
    // 12 is the 11 characters of "pass phrase" plus its NUL.
    EXPECT_EQ(12u, password.getSize()) << "the text and its NUL";
}

TEST_F(RegistrySettingsTest, SoapSettings_MissingProductKeyReadsNothing)
{
    // With no product key nothing is read, and every output keeps its marker value.
    EXPECT_FALSE(read());
    EXPECT_EQ(12345u, port);
    EXPECT_STREQ("unchanged certificate", certificate.c_str());
    EXPECT_STREQ("unchanged password", password.getData());
}

TEST_F(RegistrySettingsTest, SoapSettings_StopAtTheFirstUnreadableValue)
{
    // A certificate of 511 characters plus its NUL is read; one of 512 is refused, whether or not
    // a NUL is stored.
    const std::string kLongest(511, 'c');
    const std::string kTooLong(512, 'c');
    const struct {
        const char* name;
        const char* value;
        DWORD type;
        // The text is stored without its NUL when set.
        bool unterminated;
        uint32_t port;
        const char* certificate;
    } cases[] = {
        {"SecureSoapPort", "443", REG_SZ, false, 12345, "unchanged certificate"},
        {"Certificate", "/x.pem", REG_EXPAND_SZ, false, 8443, "unchanged certificate"},
        {"Certificate", kTooLong.c_str(), REG_SZ, false, 8443, "unchanged certificate"},
        {"Certificate", kTooLong.c_str(), REG_SZ, true, 8443, "unchanged certificate"},
        {"CertInfo", "{kvq} 1,00", REG_SZ, false, 8443, "/etc/verimond/server.pem"},
        {"CertInfo", "pass phrase", REG_SZ, false, 8443, "/etc/verimond/server.pem"},
        {"CertInfo", "{kvq} 1,00", REG_BINARY, false, 8443, "/etc/verimond/server.pem"},
    };
    // Each case rewrites all three values, breaks one, and restores the markers with SetUp. The
    // outputs then show how far the read got. A bad port leaves everything unchanged, a bad
    // certificate keeps only the port, and a bad CertInfo keeps the port and the path. The
    // password stays the marker in every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.type));
        writeAll();
        // The stored size counts the NUL unless the case stores the text without it.
        const DWORD size = static_cast<DWORD>(strlen(c.value) + (c.unterminated ? 0 : 1));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(product, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.value), size));
        SetUp();
        port = 12345;
        EXPECT_FALSE(read());
        EXPECT_EQ(c.port, port);
        EXPECT_STREQ(c.certificate, certificate.c_str());
        EXPECT_STREQ("unchanged password", password.getData());
    }

    // The longest text that fits, and one stored without its NUL.
    ASSERT_EQ(ERROR_SUCCESS, SetTestString(product, "CertInfo", encrypt("").c_str()));
    ASSERT_EQ(ERROR_SUCCESS, SetTestString(product, "Certificate", kLongest.c_str()));
    // An encrypted empty secret gives a one-byte password holding just the NUL.
    EXPECT_TRUE(read());
    EXPECT_EQ(kLongest, certificate.c_str());
    EXPECT_STREQ("", password.getData());
    EXPECT_EQ(1u, password.getSize());
    // The size 6 stores "/a.pem" without its NUL, and the read stops at the stored size rather
    // than running into "!!".
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(product, "Certificate", 0, REG_SZ, reinterpret_cast<const BYTE*>("/a.pem!!"), 6));
    EXPECT_TRUE(read());
    EXPECT_STREQ("/a.pem", certificate.c_str());
}

TEST_F(RegistrySettingsTest, SoapSettings_CertificateWithoutPasswordKeepsPortAndPath)
{
    writeAll();
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(product, "CertInfo"));
    // Without CertInfo the read fails, but the port and path were already taken.
    EXPECT_FALSE(read());
    EXPECT_EQ(8443u, port);
    EXPECT_STREQ("/etc/verimond/server.pem", certificate.c_str());
    EXPECT_STREQ("unchanged password", password.getData());
}

TEST_F(RegistrySettingsTest, VersionListNumber_ReadsZeroUntilWritten)
{
    uint32_t number = 99;
    // Without the product key the reader returns zero and sets number to zero.
    EXPECT_EQ(0u, ReadVersionListNumber(number));
    EXPECT_EQ(0u, number);
    // The writer never creates the product key.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, WriteVersionListNumber(1));
    TestKey missing;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, KEY_READ, missing.out()));

    createProductKey();
    number = 99;
    EXPECT_EQ(0u, ReadVersionListNumber(number));
    EXPECT_EQ(0u, number);
    EXPECT_EQ(ERROR_SUCCESS, WriteVersionListNumber(1));
    // Numbers up to 0xFFFFFFFF round-trip through the writer and reader.
    EXPECT_EQ(1u, ReadVersionListNumber(number));
    EXPECT_EQ(ERROR_SUCCESS, WriteVersionListNumber(0xFFFFFFFFu));
    EXPECT_EQ(0xFFFFFFFFu, ReadVersionListNumber(number));

    DWORD type = REG_NONE;
    DWORD size = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(product, "VersionListNumber", nullptr, &type, nullptr, &size));
    EXPECT_EQ(REG_DWORD, type);
    // The writer stores a 4-byte REG_DWORD.
    EXPECT_EQ(4u, size);

    // A value too big for the 4-byte buffer cannot be read.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(product, "VersionListNumber", 0, REG_BINARY,
                                            reinterpret_cast<const BYTE*>("12345678"), 8));
    // The oversized binary value reads as zero, as a missing value does.
    EXPECT_EQ(0u, ReadVersionListNumber(number));
}

// The log lines of two settings reads whose CertInfo was stored under another key file than the
// one the server finds.
struct KeyFileCase {
    const char* name;
    // Prepares the server's key file (the stored secret came from another one).
    void (*prepare)(const std::string& keyFile);
    // Each once, whatever the number of reads; @ stands for the key file's path.
    std::vector<std::string> once;
    // Each at every read.
    std::vector<std::string> everyRead;
    std::vector<std::string> absent;
};

// Closes the server log first, then reads vmd.log from the working folder in full.
std::string LogText()
{
    CloseLog();
    std::stringstream log;
    log << std::ifstream("vmd.log").rdbuf();
    return log.str();
}

// Counts occurrences that do not overlap: each search resumes past the end of the last match, so
// "aa" is found once in "aaa".
size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST_F(RegistrySettingsTest, VersionListNumber_WriteUnderAnotherWritersLock_ReturnsBusyAndKeepsTheStoredNumber)
{
    createProductKey();
    ASSERT_EQ(ERROR_SUCCESS, WriteVersionListNumber(2));
    // Another program holds the store's write lock for longer than a writer waits.
    sqlite3* holder = nullptr;
    // The holder opens the store's SQLite file directly, and BEGIN IMMEDIATE takes its write lock
    // at once.
    ASSERT_EQ(SQLITE_OK, sqlite3_open(store.path().c_str(), &holder));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_BUSY, WriteVersionListNumber(3));
    // The lock is released before reading, and the stored number is still 2: the refused write
    // changed nothing.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    uint32_t number = 0;
    EXPECT_EQ(2u, ReadVersionListNumber(number));
}

TEST_F(RegistrySettingsTest, SoapSettings_KeyFileFaultsAreLoggedOnceWithTheirCause_AndNoKeyFileIsCreated)
{
    // "truncated" leaves a 20-byte file and "deleted" prepares nothing. "another" creates a new
    // key file, so the stored CertInfo comes from a different key file than the one the server
    // reads.
    const KeyFileCase cases[] = {
        {"truncated", [](const std::string& path) { std::ofstream(path) << std::string(20, 'k'); },
         {"No stored secret can be read until the key file can be: the key file @ holds 20 bytes, not the 48 of a "
          "key file"},
         {}, {"does not decrypt"}},
        {"deleted", [](const std::string&) {},
         {"No stored secret can be read until the key file can be: the key file @ does not exist"},
         {}, {"Created a new key file", "does not decrypt"}},
        {"another",
         [](const std::string& path) {
             KvqInstallationKeys keys;
             std::string error;
             ASSERT_TRUE(LoadOrCreateKvqKeyFile(path, keys, error)) << error;
         },
         {},
         {"CertInfo does not decrypt with the key file @: it was stored with another key file"},
         {"No stored secret"}},
    };
    // Moves into the store's folder so vmd.log is created and read there; the old folder is
    // restored after the loop.
    const std::filesystem::path previousFolder = std::filesystem::current_path();
    std::filesystem::current_path(store.folder.path());
    for (const KeyFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        CloseLog();
        // Each case starts from an empty log, so the counts below cover only its own two reads.
        std::filesystem::remove("vmd.log");
        writeAll();
        const std::string keyFile = store.folder / (std::string(c.name) + ".bin");
        c.prepare(keyFile);
        // Recorded before the reads, so the check afterwards shows whether the server created the
        // file.
        const bool existed = std::filesystem::exists(keyFile);
        setenv("VERIMOND_KEYFILE", keyFile.c_str(), 1);
        // Two reads separate the lines logged once from those logged at every read.
        EXPECT_FALSE(read());
        EXPECT_FALSE(read());
        EXPECT_EQ(existed, std::filesystem::exists(keyFile)) << "the server never creates a key file";
        const std::string log = LogText();
        // Replaces the first "@" in an expected line with the key file's path.
        const auto withPath = [&](std::string line) { return line.replace(line.find('@'), 1, keyFile); };
        for (const std::string& line : c.once)
            EXPECT_EQ(1u, Occurrences(log, withPath(line))) << line << "\n" << log;
        for (const std::string& line : c.everyRead)
            EXPECT_EQ(2u, Occurrences(log, withPath(line))) << line << "\n" << log;
        for (const std::string& text : c.absent)
            EXPECT_EQ(std::string::npos, log.find(text)) << log;
        // Restores the fixture's key file for the next case's writeAll.
        setenv("VERIMOND_KEYFILE", (store.folder / "keys.bin").c_str(), 1);
    }
    std::filesystem::current_path(previousFolder);
}

TEST_F(RegistrySettingsTest, SoapSettings_KeyFileThatComesBack_IsReadAgainAndLoggedOnce)
{
    const std::filesystem::path previousFolder = std::filesystem::current_path();
    std::filesystem::current_path(store.folder.path());
    CloseLog();
    writeAll();
    const std::string keyFile = store.folder / "keys.bin";
    // Moving the key file away makes the first read fail and log the missing file. Copying it back
    // lets both later reads succeed, with the recovery logged only once.
    std::filesystem::rename(keyFile, keyFile + ".backup");
    EXPECT_FALSE(read());

    std::filesystem::copy_file(keyFile + ".backup", keyFile);
    ASSERT_TRUE(read());
    ASSERT_TRUE(read());
    EXPECT_EQ("pass phrase", std::string(password.getData()));
    const std::string log = LogText();
    EXPECT_EQ(1u, Occurrences(log, "No stored secret can be read until the key file can be: the key file " + keyFile +
                                       " does not exist"))
        << log;
    EXPECT_EQ(1u,
              Occurrences(log, "The key file " + keyFile + " can be read again: the stored secrets are read with it"))
        << log;
    std::filesystem::current_path(previousFolder);
}

}  // namespace
