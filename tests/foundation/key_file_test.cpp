/*
 * Tests the 48-byte installation key file. LoadOrCreateKvqKeyFile creates the file or reads it,
 * and KvqKeyFilePath picks its path from the environment. CurrentKvqInstallationKeys follows the
 * file as it is replaced, rewritten or removed. qlfEncryptKvqImp needs the file for key indexes 1
 * and 2 but not for index 0 with a caller key. ScopedEnvironment sets VERIMOND_KEYFILE and
 * VERIMOND_REGISTRY for one test and puts them back afterwards. Keys turns a key struct into its
 * raw bytes so it can be compared with file contents.
 */
#include "foundation/kvq_key_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/qlf_encrypt.h"
#include "foundation/qlf_encrypt_kvq_imp.h"
#include "temp_folder.h"

namespace {

std::string Keys(const KvqInstallationKeys& keys)
{
    // Copies the struct's bytes in memory order. Comparing the result with a 48-byte file only
    // works because key1 is followed directly by key2, as the ExistingFile test shows.
    return std::string(reinterpret_cast<const char*>(&keys), sizeof keys);
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the caller's next line reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets (or, with null, removes) a variable and puts the old value back at the end.
class ScopedEnvironment {
public:
    // Only the name pointer is kept, so callers pass strings that outlive the object (literals
    // here). The old value is copied because a later setenv may invalidate the pointer getenv
    // returned.
    ScopedEnvironment(const char* name, const char* value) : name(name)
    {
        const char* old = getenv(name);
        // Kept separately so that a variable that was unset is unset again, rather than restored
        // as an empty string.
        hadValue = old != nullptr;
        previous = hadValue ? old : "";
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // The string only has to live through this constructor, because setenv copies its value.
    ScopedEnvironment(const char* name, const std::string& value) : ScopedEnvironment(name, value.c_str()) {}
    ~ScopedEnvironment()
    {
        if (hadValue) {
            setenv(name, previous.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // Copying is deleted so the old value is restored once, by a single destructor.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name;
    bool hadValue;
    std::string previous;
};

// The first call reports that it created the file; the second call reads the same 48 bytes back
// and reports that it did not.
TEST(KvqKeyFile, FirstUse_CreatesFortyEightRandomBytesForItsOwnerOnlyAndKeepsThem)
{
    TempFolder folder;
    const std::string path = folder / "keys.bin";
    KvqInstallationKeys first{};
    std::string error;
    bool created = false;
    ASSERT_TRUE(LoadOrCreateKvqKeyFile(path, first, error, &created)) << error;
    EXPECT_TRUE(created);

    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 48);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_NE(Keys(first), std::string(48, '\0'));

    KvqInstallationKeys second{};
    ASSERT_TRUE(LoadOrCreateKvqKeyFile(path, second, error, &created)) << error;
    EXPECT_FALSE(created);
    EXPECT_EQ(Keys(first), Keys(second));
    // The folder holds only keys.bin, so creation left no other file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1) << "no temporary left";
}

TEST(KvqKeyFile, ExistingFile_IsReadAsKeyOneThenKeyTwo)
{
    TempFolder folder;
    std::string bytes;
    // Each byte's value equals its offset, so the checks below show where each key starts:
    // key1[15] is byte 15 and key2[0] is byte 16.
    for (int i = 0; i < 48; ++i) {
        bytes += static_cast<char>(i);
    }
    WriteFile(folder / "keys.bin", bytes);
    KvqInstallationKeys keys{};
    std::string error;
    ASSERT_TRUE(LoadOrCreateKvqKeyFile(folder / "keys.bin", keys, error)) << error;
    EXPECT_EQ(keys.key1[0], 0);
    EXPECT_EQ(keys.key1[15], 15);
    EXPECT_EQ(keys.key2[0], 16);
    EXPECT_EQ(keys.key2[31], 47);
}

TEST(KvqKeyFile, ProgramsStartingAtOnce_AllGetTheSameKeys)
{
    TempFolder folder;
    const std::string path = folder / "keys.bin";
    constexpr int kCount = 8;
    std::vector<std::string> seen(kCount);
    std::vector<std::string> errors(kCount);
    std::atomic<int> creators{0};
    // The barrier releases all eight threads together, so their LoadOrCreateKvqKeyFile calls
    // overlap as much as possible.
    std::barrier start(kCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCount; ++i) {
        threads.emplace_back([&, i] {
            KvqInstallationKeys keys{};
            start.arrive_and_wait();
            bool created = false;
            if (LoadOrCreateKvqKeyFile(path, keys, errors[i], &created)) {
                seen[i] = Keys(keys);
            }
            // created stays false when the call fails, so a failing thread does not count as a
            // creator.
            creators += created ? 1 : 0;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(errors[i], "");
        EXPECT_EQ(seen[i], seen[0]);
    }
    // Exactly one thread may report creating the file, and every thread must see the same keys as
    // thread 0.
    EXPECT_EQ(creators.load(), 1) << "one program created the file";
    EXPECT_EQ(seen[0].size(), 48u);
}

TEST(KvqKeyFile, WrongSize_IsAnErrorNamingTheFileAndLeavesItAlone)
{
    TempFolder folder;
    const std::string path = folder / "keys.bin";
    // Sizes on both sides of 48 are rejected, and so is 0: an empty file is an error, not a
    // missing file to create.
    for (size_t size : {0, 16, 47, 49, 96}) {
        const std::string bytes(size, 'k');
        WriteFile(path, bytes);
        KvqInstallationKeys keys{};
        std::string error;
        EXPECT_FALSE(LoadOrCreateKvqKeyFile(path, keys, error)) << size;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        // The bytes are read back to show that the failed load did not rewrite or remove the file.
        std::ifstream file(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), bytes);
    }
}

TEST(KvqKeyFile, UnusablePath_IsAnErrorNamingTheFile)
{
    TempFolder folder;
    // keys.bin is a directory here, and the second path has missing parent folders; neither is
    // created.
    std::filesystem::create_directory(folder / "keys.bin");
    const std::string paths[] = {folder / "keys.bin", folder / "missing/deeper/keys.bin"};
    for (const std::string& path : paths) {
        KvqInstallationKeys keys{};
        std::string error;
        EXPECT_FALSE(LoadOrCreateKvqKeyFile(path, keys, error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
}

TEST(KvqKeyFile, Path_ComesFromTheEnvironmentOrSitsBesideTheRegistryStore)
{
    ScopedEnvironment noKeyFile("VERIMOND_KEYFILE", nullptr);
    {
        ScopedEnvironment noStore("VERIMOND_REGISTRY", nullptr);
        // With neither variable set, the default path under /var/lib/verimond is used.
        EXPECT_EQ(KvqKeyFilePath(), "/var/lib/verimond/keys.bin");
    }
    ScopedEnvironment store("VERIMOND_REGISTRY", "/srv/vmd/one/registry.db");
    // The registry path's file name is replaced by keys.bin: /srv/vmd/one/registry.db gives
    // /srv/vmd/one/keys.bin.
    EXPECT_EQ(KvqKeyFilePath(), "/srv/vmd/one/keys.bin");
    ScopedEnvironment keyFile("VERIMOND_KEYFILE", "/etc/vmd/other.bin");
    // VERIMOND_KEYFILE wins over VERIMOND_REGISTRY when both are set.
    EXPECT_EQ(KvqKeyFilePath(), "/etc/vmd/other.bin");
}

TEST(KvqKeyFile, BrokenKeyFile_FailsKeyIndexesOneAndTwoWithCode7ButNotCallerKeys)
{
    TempFolder folder;
    const std::string path = folder / "broken.bin";
    // Five bytes, so the file exists but cannot hold the two keys.
    WriteFile(path, "short");
    ScopedEnvironment keyFile("VERIMOND_KEYFILE", path);

    qlfArray<char> text;
    qlfSecureArray<char> plaintext;
    // Encrypting with index 1 or 2, and decrypting a text tagged with index 1, all stop with
    // qlfEncryptNoKeyFile.
    EXPECT_EQ(qlfEncryptKvqImp<16>::encrypt("s", 1, text, 1, nullptr, 0), qlfEncryptNoKeyFile);
    EXPECT_EQ(qlfEncryptKvqImp<16>::encrypt("s", 1, text, 2, nullptr, 0), qlfEncryptNoKeyFile);
    EXPECT_EQ(qlfEncryptKvqImp<16>::decrypt("{kvq} 1,00", plaintext, nullptr, 0), qlfEncryptNoKeyFile);
    EXPECT_TRUE(text.isEmpty());
    std::string error;
    EXPECT_EQ(CurrentKvqInstallationKeys(&error), nullptr);
    EXPECT_NE(error.find(path), std::string::npos) << error;

    // Key index 0 with a caller key does not touch the key file, so it still round-trips.
    ASSERT_EQ(qlfEncryptKvqImp<16>::encrypt("s", 1, text, 0, "key", 3), qlfEncryptSuccess);
    EXPECT_EQ(qlfEncryptKvqImp<16>::decrypt(text.getData(), plaintext, "key", 3), qlfEncryptSuccess);
}

TEST(KvqKeyFile, ReadingWithoutAKeyFile_FailsWith7AndCreatesNone_WritingASecretCreatesIt)
{
    TempFolder folder;
    const std::string path = folder / "keys.bin";
    ScopedEnvironment keyFile("VERIMOND_KEYFILE", path);

    qlfSecureArray<char> plaintext;
    // Decrypting needs the keys but creates no file; only the encrypt call below does.
    EXPECT_EQ(qlfEncryptKvqImp<16>::decrypt("{kvq} 1,00", plaintext, nullptr, 0), qlfEncryptNoKeyFile);
    std::string error;
    EXPECT_EQ(CurrentKvqInstallationKeys(&error), nullptr);
    EXPECT_EQ(error, "the key file " + path + " does not exist");
    KvqInstallationKeys keys{};
    // LoadKvqKeyFile fails on a missing file and, unlike LoadOrCreateKvqKeyFile, creates none.
    EXPECT_FALSE(LoadKvqKeyFile(path, keys, error));
    EXPECT_FALSE(std::filesystem::exists(path));

    qlfArray<char> text;
    // Encrypting with key index 1 creates the missing key file, and the text it writes decrypts
    // with the new keys.
    ASSERT_EQ(qlfEncryptKvqImp<16>::encrypt("s", 1, text, 1, nullptr, 0), qlfEncryptSuccess);
    EXPECT_TRUE(std::filesystem::exists(path));
    ASSERT_EQ(qlfEncryptKvqImp<16>::decrypt(text.getData(), plaintext, nullptr, 0), qlfEncryptSuccess);
}

TEST(KvqKeyFile, KeyFileThatChanges_IsReadAgain_AndKeysHandedOutEarlierStayAsTheyWere)
{
    TempFolder folder;
    const std::string path = folder / "keys.bin";
    ScopedEnvironment keyFile("VERIMOND_KEYFILE", path);
    std::string first;
    std::string second;
    for (int i = 0; i < 48; ++i) {
        first += static_cast<char>(i);
        second += static_cast<char>(100 + i);
    }
    std::string error;
    WriteFile(path, first);
    // The pointer handed out here is checked again after the file changes, to show its contents
    // were not overwritten.
    const KvqInstallationKeys* firstKeys = CurrentKvqInstallationKeys(&error);
    ASSERT_NE(firstKeys, nullptr) << error;
    EXPECT_EQ(Keys(*firstKeys), first);

    // Another file put in its place.
    WriteFile(path + ".new", second);
    // The rename puts a different file at the same path, and the next lookup returns new keys from
    // it.
    std::filesystem::rename(path + ".new", path);
    const KvqInstallationKeys* secondKeys = CurrentKvqInstallationKeys(&error);
    ASSERT_NE(secondKeys, nullptr) << error;
    EXPECT_EQ(Keys(*secondKeys), second);
    // The earlier pointer still holds the first keys after the second ones are read.
    EXPECT_EQ(Keys(*firstKeys), first);

    // The first keys written back into the same file: the same keys as before.
    WriteFile(path, first);
    // When the file again holds bytes identical to the first keys, the lookup returns the very
    // pointer it gave before.
    EXPECT_EQ(CurrentKvqInstallationKeys(&error), firstKeys);

    std::filesystem::remove(path);
    // After removal the lookup returns null with a "does not exist" error, and it does not
    // recreate the file.
    EXPECT_EQ(CurrentKvqInstallationKeys(&error), nullptr);
    EXPECT_EQ(error, "the key file " + path + " does not exist");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A copy over the key file, as cp makes it: truncated first, then written, a byte at a time here.
TEST(KvqKeyFile, KeyFileBeingWritten_KeepsTheKeysReadBeforeUntilItReadsWhole)
{
    TempFolder folder;
    const std::string path = folder / "keys.bin";
    ScopedEnvironment keyFile("VERIMOND_KEYFILE", path);
    std::string first(48, 'f');
    std::string second(48, 's');
    WriteFile(path, first);
    std::string error;
    const KvqInstallationKeys* firstKeys = CurrentKvqInstallationKeys(&error);
    ASSERT_NE(firstKeys, nullptr) << error;

    // O_TRUNC empties the file at once, as cp does before writing.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (char byte : second) {
        // This check runs before each write, so the lookup sees every length from 0 to 47 bytes
        // and must keep returning the first keys.
        EXPECT_EQ(CurrentKvqInstallationKeys(&error), firstKeys) << error;
        ASSERT_EQ(write(fd, &byte, 1), 1);
    }
    close(fd);
    // After the 48th byte and the close, the file reads whole, and the lookup returns the second
    // keys.
    const KvqInstallationKeys* secondKeys = CurrentKvqInstallationKeys(&error);
    ASSERT_NE(secondKeys, nullptr) << error;
    EXPECT_EQ(Keys(*secondKeys), second);
}

TEST(KvqKeyFile, KeyFileLeftShort_IsAnErrorOnceItHasStayedShortAMoment)
{
    TempFolder folder;
    const std::string path = folder / "keys.bin";
    ScopedEnvironment keyFile("VERIMOND_KEYFILE", path);
    WriteFile(path, std::string(48, 'k'));
    std::string error;
    ASSERT_NE(CurrentKvqInstallationKeys(&error), nullptr) << error;

    WriteFile(path, std::string(20, 'k'));
    // Called between writing 20 bytes and the lookup. After it returns, the short size is reported
    // as an error instead of the old keys being kept.
    AwaitWholeKvqKeyFile();
    EXPECT_EQ(CurrentKvqInstallationKeys(&error), nullptr);
    EXPECT_EQ(error, "the key file " + path + " holds 20 bytes, not the 48 of a key file");
}

TEST(KvqKeyFile, SecretsWrittenByOneProgram_AreReadByAnotherThroughTheSameFile)
{
    TempFolder folder;
    const std::string path = folder / "keys.bin";
    qlfArray<char> text;
    {
        ScopedEnvironment keyFile("VERIMOND_KEYFILE", path);
        // The text is written in its own scope with index 1, which creates the key file at path.
        ASSERT_EQ(qlfEncryptKvqImp<16>::encrypt("secret", 6, text, 1, nullptr, 0), qlfEncryptSuccess);
    }
    // Another process: a fresh read of the same file gives the same key of index 1.
    KvqInstallationKeys keys{};
    std::string error;
    ASSERT_TRUE(LoadOrCreateKvqKeyFile(path, keys, error)) << error;
    qlfSecureArray<char> plaintext;
    // The text after the comma is reused under index 0, with key1 passed as the caller key.
    // Success shows that index 1 encrypts with key1 and nothing else.
    ASSERT_EQ(qlfEncryptKvqImp<16>::decrypt(("{kvq} 0," + std::string(std::strchr(text.getData(), ',') + 1)).c_str(),
                                            plaintext, keys.key1, sizeof keys.key1),
              qlfEncryptSuccess);
    EXPECT_EQ(std::string(plaintext.getData(), plaintext.getSize()), "secret");
}

// Counts the decryptions of the thread that outlives main's return.
std::atomic<uint64_t> decryptionsAtExit{0};

// Registered before the keys are first loaded, so it runs after their static destructors.
void LetTheThreadDecryptOnceMore()
{
    // One decryption may already be running when seen is read, so waiting for two more ensures at
    // least one ran wholly after the static destructors.
    const uint64_t seen = decryptionsAtExit.load();
    for (uint64_t spins = 0; decryptionsAtExit.load() < seen + 2; ++spins) {
        // The spin bound keeps a broken run from hanging. _exit ends the child with code 4 without
        // running further exit handlers.
        if (spins > 4000000000u) {
            _exit(4);
        }
    }
}

TEST(KvqKeyFileDeathTest, ThreadStillDecryptingWhileTheProcessExits_KeepsItsKeys)
{
    TempFolder folder;
    ScopedEnvironment keyFile("VERIMOND_KEYFILE", folder / "keys.bin");
    // The threadsafe style runs the death-test statement in a freshly started child, not a forked
    // copy of a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A connection thread may still check a client while exit runs the static destructors.
    EXPECT_EXIT(
        {
            std::atexit(LetTheThreadDecryptOnceMore);
            qlfArray<char> text;
            if (qlfEncryptKvqImp<16>::encrypt("secret", 6, text, 1, nullptr, 0) != qlfEncryptSuccess) {
                // Codes 2, 3 and 4 each mark a different failure, and only exit code 0 passes.
                // _exit skips handlers that could mask the code.
                _exit(2);
            }
            const std::string stored = text.getData();
            std::thread([stored] {
                for (;;) {
                    qlfSecureArray<char> plaintext;
                    // The detached thread decrypts in an endless loop with no caller key, so it
                    // keeps using the installation keys while exit runs.
                    if (qlfEncryptKvqImp<16>::decrypt(stored.c_str(), plaintext, nullptr, 0) != qlfEncryptSuccess ||
                        std::string(plaintext.getData(), plaintext.getSize()) != "secret") {
                        _exit(3);
                    }
                    ++decryptionsAtExit;
                }
            }).detach();
            while (decryptionsAtExit.load() == 0) {
            }
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
