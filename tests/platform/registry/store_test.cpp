/*
 * Tests how the registry keeps its store file on disk. It covers the modes of a new store and what
 * the main file alone holds after commits. It covers a file deleted or replaced under a running
 * program, a corrupt file, a file of another schema, a read-only file and a file that can't be
 * reached, and whether concurrent readers always see groups whole. Tests choose the file through
 * VERIMOND_REGISTRY and inspect it with sqlite3 or DwordInCopyOf. leaveStore points the library at
 * another file and back, so the first file is left closed. When the suite runs as root,
 * RunUnprivileged repeats permission checks in a forked child that drops root.
 */
#include "platform/event.h"
#include "platform/registry/registry.h"
#include "tests/eventually.h"
#include "tests/platform/registry/test_store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(0, stat(path.c_str(), &info)) << path;
    // Only permission, setuid, setgid and sticky bits are kept, so file-type bits don't spoil
    // comparisons with values like 0700.
    return info.st_mode & 07777;
}

// Gives 0 when the query fails, so callers that must tell a failure from a stored 0 pass status.
DWORD ReadDword(HKEY key, const char* name, LONG* status = nullptr)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG result = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    if (status != nullptr)
        *status = result;
    return value;
}

// Runs check as a user that is not root, since root may write read-only files: as is, or in a
// child process that hands the paths to "nobody" and gives up root. The check's failures fail the
// child.
void RunUnprivileged(const std::vector<std::string>& handedOver, const std::function<void()>& check)
{
    // Without root the check runs in this process, and its failures count directly.
    if (geteuid() != 0) {
        check();
        return;
    }
    // The child will lose root, so it must own the paths it needs. Ownership goes back to uid and
    // gid 0 after the child ends.
    for (const std::string& path : handedOver)
        ASSERT_EQ(0, chown(path.c_str(), 65534, 65534)) << path;
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // setgid comes before setuid, since once the user id is dropped the group can no longer be
        // changed. Exit code 2 marks that failure, and 1 a failed check.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        check();
        // _exit skips the child's atexit handlers, so only the parent goes on to report.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    for (const std::string& path : handedOver)
        ASSERT_EQ(0, chown(path.c_str(), 0, 0)) << path;
}

class RegistryStoreTest : public ::testing::Test {
protected:
    // Leaves the store: its connections close, so the file stands alone on disk.
    void leaveStore()
    {
        setenv("VERIMOND_REGISTRY", (store.folder / "elsewhere.db").c_str(), 1);
        TestKey other;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, other.out()));
        // The variable is set back only after the open, so the next registry call goes to the
        // test's file again.
        setenv("VERIMOND_REGISTRY", store.path().c_str(), 1);
    }

    TestRegistryStore store;
};

TEST_F(RegistryStoreTest, NewStore_IsForItsOwnerOnly)
{
    // The store path sits under folders this test doesn't create, so the first create must make
    // them.
    const std::string folder = store.folder / "var/lib/verimond";
    setenv("VERIMOND_REGISTRY", (folder + "/registry.db").c_str(), 1);
    TestKey key;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Corvane", key));
    // Each folder made is 0700. Masking the file's mode with 0677 ignores only the owner's execute
    // bit, so any group or other bit still fails the check.
    EXPECT_EQ(0700u, ModeOf(store.folder / "var"));
    EXPECT_EQ(0700u, ModeOf(folder));
    EXPECT_EQ(0600u, ModeOf(folder + "/registry.db") & 0677);
}

TEST_F(RegistryStoreTest, StoreFileAlone_HoldsEveryCommitWhileTheStoreIsOpen)
{
    TestKey key;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Corvane", key));
    ASSERT_EQ(ERROR_SUCCESS, SetTestDword(key, "LogLevel", 5));
    // Each committed value must be in the main file itself right after the write or commit, not
    // only in a log beside it.
    EXPECT_EQ(std::optional<DWORD>(5), DwordInCopyOf(store.path(), "LogLevel"));
    {
        RegistryTransaction group;
        ASSERT_EQ(ERROR_SUCCESS, SetTestDword(key, "LogLevel", 6));
        ASSERT_EQ(ERROR_SUCCESS, SetTestDword(key, "LogSize", 70000));
        ASSERT_EQ(ERROR_SUCCESS, group.commit());
    }
    EXPECT_EQ(std::optional<DWORD>(6), DwordInCopyOf(store.path(), "LogLevel"));
    EXPECT_EQ(std::optional<DWORD>(70000), DwordInCopyOf(store.path(), "LogSize"));
}

TEST_F(RegistryStoreTest, CommitHeldBackByAReader_ReachesTheStoreFileSoonAfterTheReaderEnds)
{
    TestKey key;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Corvane", key));
    ASSERT_EQ(ERROR_SUCCESS, SetTestDword(key, "LogLevel", 1));
    // A process that watches the store, as the server does.
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE));
    // Another program reads what was there before the commit until it ends its read.
    sqlite3* reader = nullptr;
    // The reader's open read transaction keeps its old snapshot. The new write therefore can't
    // reach the main file yet, and the file alone still shows 1.
    ASSERT_EQ(SQLITE_OK, sqlite3_open(store.path().c_str(), &reader));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM key_values;", nullptr, nullptr, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, SetTestDword(key, "LogLevel", 2));
    EXPECT_EQ(std::optional<DWORD>(1), DwordInCopyOf(store.path(), "LogLevel"));
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);

    // After the reader ends, no further registry call is made, so the commit must reach the file
    // on its own; Eventually polls until it does.
    EXPECT_TRUE(Eventually([&] { return DwordInCopyOf(store.path(), "LogLevel") == std::optional<DWORD>(2); }));
    CloseHandle(event);
}

TEST_F(RegistryStoreTest, ClosedStore_LeavesNoWriteAheadLogAndItsCopyIsABackup)
{
    {
        TestKey key;
        ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Corvane", key));
        ASSERT_EQ(ERROR_SUCCESS, SetTestDword(key, "LogLevel", 5));
    }
    const std::string backup = store.folder / "backup.db";
    // This copy holds 5, taken after the handle closed.
    std::filesystem::copy_file(store.path(), backup);
    {
        TestKey key;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane", 0, KEY_ALL_ACCESS, key.out()));
        ASSERT_EQ(ERROR_SUCCESS, SetTestDword(key, "LogLevel", 9));
    }
    // After leaving the store, neither the -wal nor the -shm file remains, so the main file alone
    // is the whole store and can be copied or replaced.
    leaveStore();
    EXPECT_FALSE(std::filesystem::exists(store.path() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(store.path() + "-shm"));

    // Restored with no program using the store, copied over the file in place.
    std::filesystem::copy_file(backup, store.path(), std::filesystem::copy_options::overwrite_existing);
    TestKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane", 0, KEY_READ, key.out()));
    // The reopened store gives the copy's 5, not the 9 written after the copy was taken.
    EXPECT_EQ(5u, ReadDword(key, "LogLevel"));
}

// How the store's file goes from under a running program: deleted alone, deleted with its
// write-ahead log and index, or replaced by a rename of another store over it.
enum class Departure { Deleted, DeletedWithItsLog, Replaced };

class RegistryStoreDeparture : public RegistryStoreTest, public ::testing::WithParamInterface<Departure> {};

TEST_P(RegistryStoreDeparture, IsFollowed_OldHandlesAreDeletedWatchesFireCallsUseTheFileAtThePath)
{
    // other.db is filled first with LogLevel 2, so a rename can later put a different store at the
    // test's path.
    const std::string other = store.folder / "other.db";
    setenv("VERIMOND_REGISTRY", other.c_str(), 1);
    {
        TestKey key;
        ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Corvane", key));
        ASSERT_EQ(ERROR_SUCCESS, SetTestDword(key, "LogLevel", 2));
    }
    setenv("VERIMOND_REGISTRY", store.path().c_str(), 1);
    TestKey old;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Corvane", old));
    ASSERT_EQ(ERROR_SUCCESS, SetTestDword(old, "LogLevel", 1));
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(old, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE));

    // The log case also removes the -wal and -shm files. Their results are not checked, since they
    // may not exist.
    switch (GetParam()) {
    case Departure::DeletedWithItsLog:
        std::remove((store.path() + "-wal").c_str());
        std::remove((store.path() + "-shm").c_str());
        [[fallthrough]];
    case Departure::Deleted:
        ASSERT_EQ(0, std::remove(store.path().c_str()));
        break;
    case Departure::Replaced:
        ASSERT_EQ(0, std::rename(other.c_str(), store.path().c_str()));
        break;
    }
    // Seen without any call of this process.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 20000));
    CloseHandle(event);
    // A handle into the departed file now acts like one to a deleted key.
    EXPECT_EQ(ERROR_KEY_DELETED, SetTestDword(old, "LogLevel", 3));

    TestKey key;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane", 0, KEY_ALL_ACCESS, key.out());
    // After a rename the path holds other.db's data, so the key exists with 2. After a delete no
    // store is there, so the key is missing and is created afresh.
    if (GetParam() == Departure::Replaced) {
        ASSERT_EQ(ERROR_SUCCESS, opened);
        EXPECT_EQ(2u, ReadDword(key, "LogLevel"));
    } else {
        ASSERT_EQ(ERROR_FILE_NOT_FOUND, opened);
        ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Corvane", key));
    }
    // In every case the write must reach the file now at the path.
    ASSERT_EQ(ERROR_SUCCESS, SetTestDword(key, "LogLevel", 4));
    EXPECT_EQ(std::optional<DWORD>(4), DwordInCopyOf(store.path(), "LogLevel"));
}

INSTANTIATE_TEST_SUITE_P(Departures, RegistryStoreDeparture,
                         ::testing::Values(Departure::Deleted, Departure::DeletedWithItsLog, Departure::Replaced));

TEST_F(RegistryStoreTest, CorruptFile_IsReportedAndLeftAlone)
{
    // 8192 bytes that are no database. Both create and open give ERROR_BADDB, and the file's bytes
    // stay exactly as written.
    const std::string kGarbage(8192, '\x5a');
    WriteFile(store.path(), kGarbage);
    TestKey key;
    EXPECT_EQ(ERROR_BADDB, CreateTestKey(HKEY_LOCAL_MACHINE, "Software", key));
    EXPECT_EQ(ERROR_BADDB, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, key.out()));
    EXPECT_EQ(kGarbage, ReadFile(store.path()));
}

TEST_F(RegistryStoreTest, StoreOfAnotherSchemaVersion_IsRefused)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(store.path().c_str(), &db));
    // The table makes this a real SQLite file, and the test expects a store with user_version 7 to
    // be refused with ERROR_BADDB.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(x); PRAGMA user_version = 7;", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    TestKey key;
    EXPECT_EQ(ERROR_BADDB, CreateTestKey(HKEY_LOCAL_MACHINE, "Software", key));
}

TEST_F(RegistryStoreTest, ReadOnlyFile_IsReadAndRefusesWrites)
{
    {
        TestKey key;
        ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Corvane", key));
        ASSERT_EQ(ERROR_SUCCESS, SetTestDword(key, "LogLevel", 5));
    }
    leaveStore();
    // With mode 0400, a user other than root may only read, even one who owns the folder and file
    // as the child does.
    ASSERT_EQ(0, chmod(store.path().c_str(), 0400));
    RunUnprivileged({store.folder.path(), store.path()}, [] {
        TestKey key;
        // Opening with KEY_ALL_ACCESS still succeeds. The refusal comes at each write, create or
        // transaction begin with ERROR_ACCESS_DENIED, and the value stays 5.
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane", 0, KEY_ALL_ACCESS, key.out()));
        // status starts as a code other than success, so the check below proves that the read set
        // it.
        LONG status = ERROR_INVALID_FUNCTION;
        EXPECT_EQ(5u, ReadDword(key, "LogLevel", &status));
        EXPECT_EQ(ERROR_SUCCESS, status);
        EXPECT_EQ(ERROR_ACCESS_DENIED, SetTestDword(key, "LogLevel", 6));
        TestKey created;
        EXPECT_EQ(ERROR_ACCESS_DENIED, CreateTestKey(key, "Clients", created));
        EXPECT_EQ(ERROR_ACCESS_DENIED, RegBeginTransaction());
        EXPECT_EQ(5u, ReadDword(key, "LogLevel"));
    });
    // Write permission comes back so that the store opens as root afterwards, still holding 5.
    chmod(store.path().c_str(), 0600);
    TestKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane", 0, KEY_READ, key.out()));
    EXPECT_EQ(5u, ReadDword(key, "LogLevel"));
}

TEST_F(RegistryStoreTest, FileThatCannotBeOpened_IsAccessDenied)
{
    // The store is first made in sub/ so that the file exists. With sub/ at mode 0, a user other
    // than root can't reach it at all.
    setenv("VERIMOND_REGISTRY", (store.folder / "sub/registry.db").c_str(), 1);
    {
        TestKey key;
        ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software", key));
    }
    const std::string file = store.folder / "sub/registry.db";
    leaveStore();
    setenv("VERIMOND_REGISTRY", file.c_str(), 1);
    ASSERT_EQ(0, chmod((store.folder / "sub").c_str(), 0));
    // Only the folder is handed over. Both open and create give ERROR_ACCESS_DENIED.
    RunUnprivileged({store.folder.path()}, [] {
        TestKey key;
        EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, key.out()));
        EXPECT_EQ(ERROR_ACCESS_DENIED, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\X", key));
    });
    // Mode 0700 makes sub/ reachable again.
    chmod((store.folder / "sub").c_str(), 0700);
}

TEST_F(RegistryStoreTest, ManyReaders_NeverSeeAGroupHalfDone)
{
    TestKey clients;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server\\Clients", clients));
    constexpr int kClientCount = 4;
    // The configurator's rewrite: every client subkey goes, then all come back with new numbers.
    auto rewrite = [&](DWORD generation) {
        RegistryTransaction group;
        for (int i = 0; i < kClientCount; ++i)
            RegDeleteKeyA(clients, ("ClientInfo" + std::to_string(i)).c_str());
        for (int i = 0; i < kClientCount; ++i) {
            TestKey client;
            if (CreateTestKey(clients, ("ClientInfo" + std::to_string(i)).c_str(), client) != ERROR_SUCCESS)
                return;
            SetTestDword(client, "IPAddress", generation);
            SetTestDword(client, "Range", generation);
        }
        group.commit();
    };
    // Generation 0 sets the first state before any reader starts, so every reader should always
    // find four clients.
    rewrite(0);

    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    std::vector<std::thread> readers;
    // Six readers loop until done. Any failed open, any count other than four, or a client whose
    // two values differ counts as a fault.
    for (int r = 0; r < 6; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                TestKey key;
                if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server\\Clients", 0, KEY_READ,
                                  key.out()) != ERROR_SUCCESS) {
                    ++faults;
                    continue;
                }
                DWORD count = 0;
                if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
                    count != kClientCount)
                    ++faults;
                char name[260];
                DWORD length = sizeof name;
                TestKey client;
                // Only the first enumerated client is read. A failed enumerate or open is no
                // fault.
                if (RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                    RegOpenKeyExA(key, name, 0, KEY_READ, client.out()) == ERROR_SUCCESS) {
                    LONG first = ERROR_SUCCESS;
                    LONG second = ERROR_SUCCESS;
                    // Both values come from one client key: the key may vanish, never change halfway.
                    const DWORD address = ReadDword(client, "IPAddress", &first);
                    const DWORD range = ReadDword(client, "Range", &second);
                    if (first == ERROR_SUCCESS && second == ERROR_SUCCESS && address != range)
                        ++faults;
                }
            }
        });
    }
    // Sixty rewrites race the readers, and the last commit leaves every client at 60.
    for (DWORD generation = 1; generation <= 60; ++generation)
        rewrite(generation);
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(0, faults.load());
    TestKey last;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(clients, "ClientInfo3", 0, KEY_READ, last.out()));
    EXPECT_EQ(60u, ReadDword(last, "Range"));
}

}  // namespace
