/*
 * Tests registry change notification. A watch is armed with RegNotifyChangeKeyValue on a
 * TestEvent. A change is then made in this process or in a ForkedWriter child, and either
 * passSentinel or the child's own sentinel write marks the point by which every earlier change has
 * been matched. A watch still unsignalled after that point did not fire. Other tests read this
 * process's inotify watches from /proc, hold the store's write lock from a second connection, or
 * count the store's journal rows. Each ForkedWriter is created before the test arms any watch.
 */
#include "platform/event.h"
#include "platform/registry/registry.h"
#include "tests/platform/registry/test_store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Both filters at once: subkeys added or removed, and values set or deleted.
constexpr DWORD kEverything = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
// A bound on waits for a change that must come; nothing here depends on how fast it comes.
constexpr DWORD kArrivalBoundMs = 60000;

class TestEvent {
public:
    // A manual-reset event, created unsignalled: once set it stays set until ResetEvent, so it can
    // be checked at any time after the change.
    TestEvent() : event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~TestEvent() { CloseHandle(event); }
    TestEvent(const TestEvent&) = delete;
    TestEvent& operator=(const TestEvent&) = delete;

    operator HANDLE() const { return event; }
    // signalled() only polls, while arrives() waits up to kArrivalBoundMs.
    bool signalled() const { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
    bool arrives() const { return WaitForSingleObject(event, kArrivalBoundMs) == WAIT_OBJECT_0; }

private:
    HANDLE event;
};

class RegistryNotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test has this sentinel key for passSentinel to write to.
        ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Sentinel", sentinelKey));
    }

    // Every change made before this call has been matched against the armed watches once it returns.
    void passSentinel()
    {
        TestEvent passed;
        // The watch is armed before the write and the tick grows on every call, so each call sets
        // a new value and passed is set only once this write has been matched.
        ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(sentinelKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, passed, TRUE));
        ASSERT_EQ(ERROR_SUCCESS, SetTestDword(sentinelKey, "tick", ++ticks));
        ASSERT_TRUE(passed.arrives());
    }

    TestRegistryStore store;
    TestKey sentinelKey;
    // Last tick written to the sentinel; it is incremented before each write.
    DWORD ticks = 0;
};

// A second writer with a store of its own. It is forked before any watch is armed, while this
// process runs no other thread (the notifier starts with the first watch), so that it inherits no
// lock another thread held; it runs its body once told to.
class ForkedWriter {
public:
    // The child blocks reading the go pipe and runs body only after run() writes a byte; if the
    // pipe closes first, it exits with 100 and body never runs.
    explicit ForkedWriter(const std::function<int()>& body)
    {
        int go[2];
        if (pipe(go) != 0)
            return;
        child = fork();
        if (child == 0) {
            close(go[1]);
            char start = 0;
            _exit(read(go[0], &start, 1) == 1 ? body() : 100);
        }
        // The parent keeps only the write end, so closing goPipe gives the child end of file.
        close(go[0]);
        goPipe = go[1];
    }
    // Closing the pipe lets a child that was never told to run exit. If the child has not ended at
    // the check, it is killed and then reaped.
    ~ForkedWriter()
    {
        if (goPipe >= 0)
            close(goPipe);
        if (child > 0 && waitpid(child, nullptr, WNOHANG) == 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    ForkedWriter(const ForkedWriter&) = delete;
    ForkedWriter& operator=(const ForkedWriter&) = delete;

    // Lets the body run; its exit status, or -1 when the child failed or did not end within 120 s.
    int run()
    {
        if (child <= 0 || write(goPipe, "g", 1) != 1)
            return -1;
        // Polls every 100 ms, 1200 times, 120 s in all. A child reaped here sets child to -1, so
        // the destructor does not wait for it again.
        for (int polls = 0; polls < 1200; ++polls) {
            int status = 0;
            const pid_t ended = waitpid(child, &status, WNOHANG);
            if (ended == child) {
                child = -1;
                // A child ended by a signal gives -1, the same as a failure to run.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // A failing waitpid means the child cannot be waited for, so it counts as a failure.
            if (ended < 0)
                return -1;
            usleep(100000);
        }
        return -1;
    }

private:
    pid_t child = -1;
    int goPipe = -1;
};

TEST_F(RegistryNotifyTest, ChangeByAnotherProcess_WakesOnlyTheWatchOfItsSubtree)
{
    TestKey product;
    TestKey imvs;
    // Two watched subtrees: the product key, where the child writes, and a second key, where it
    // does not.
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server", product));
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Trusted Computing Group\\TNC\\IMVs", imvs));
    // The loader's record, written by another process; then the sentinel.
    ForkedWriter writer([] {
        TestKey loaded;
        TestKey imv;
        TestKey sentinel;
        // The child creates a volatile key and a subkey under the product key, then writes the
        // sentinel last, so the sentinel's arrival here means the earlier creations were already
        // matched.
        const bool written =
            CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server\\LoadedIMVs", loaded,
                          REG_OPTION_VOLATILE) == ERROR_SUCCESS &&
            CreateTestKey(loaded, "Sample IMV", imv, REG_OPTION_VOLATILE) == ERROR_SUCCESS &&
            CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Sentinel", sentinel) == ERROR_SUCCESS &&
            SetTestDword(sentinel, "tick", 1) == ERROR_SUCCESS;
        return written ? 0 : 1;
    });
    TestEvent productChanged;
    TestEvent imvsChanged;
    TestEvent sentinelChanged;
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(product, TRUE, kEverything, productChanged, TRUE));
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(imvs, TRUE, kEverything, imvsChanged, TRUE));
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(sentinelKey, TRUE, kEverything, sentinelChanged, TRUE));
    // The watches are armed before the go byte, so every change the child makes happens while they
    // are armed.
    ASSERT_EQ(0, writer.run());

    EXPECT_TRUE(productChanged.arrives());
    // The sentinel is asserted to arrive before the other watch is polled, since only then does a
    // missing signal show that it did not fire.
    ASSERT_TRUE(sentinelChanged.arrives());
    EXPECT_FALSE(imvsChanged.signalled());
}

TEST_F(RegistryNotifyTest, LargeTransactionOutsideTheWatchedKey_WakesNoWatch)
{
    TestKey product;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server", product));
    // More changes in one transaction than the journal keeps rows.
    constexpr DWORD kChanges = 5000;
    ForkedWriter writer([] {
        TestKey unrelated;
        RegistryTransaction group;
        if (CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Unrelated", unrelated) != ERROR_SUCCESS)
            return 1;
        // Writes values v0 to v4999 under a key outside the product subtree, all in one
        // transaction that is committed at the end.
        for (DWORD i = 0; i < kChanges; ++i) {
            if (SetTestDword(unrelated, ("v" + std::to_string(i)).c_str(), i) != ERROR_SUCCESS)
                return 2;
        }
        return group.commit() == ERROR_SUCCESS ? 0 : 3;
    });
    TestEvent productChanged;
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(product, TRUE, kEverything, productChanged, TRUE));
    ASSERT_EQ(0, writer.run());
    // Once the sentinel passes, the commit has been matched against the product watch, which must
    // not have fired.
    passSentinel();
    EXPECT_FALSE(productChanged.signalled());

    // The journal is still trimmed, by the writes that follow.
    passSentinel();
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(store.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* rows = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT count(*) FROM journal", -1, &rows, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(rows));
    // The journal must be trimmed to at most 4096 + 2 rows, even though one transaction wrote 5000
    // changes.
    EXPECT_LE(sqlite3_column_int(rows, 0), 4096 + 2);
    sqlite3_finalize(rows);
    sqlite3_close(db);
}

// The inodes that this process's inotify instances watch, with their event masks.
std::vector<std::pair<ino_t, unsigned long>> InotifyWatches()
{
    // Reads every fdinfo file of this process and keeps the inotify watch lines, each giving the
    // watched inode and its event mask in hex.
    std::vector<std::pair<ino_t, unsigned long>> watches;
    DIR* fds = opendir("/proc/self/fdinfo");
    if (fds == nullptr)
        return watches;
    while (const dirent* entry = readdir(fds)) {
        std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
        std::string line;
        while (std::getline(info, line)) {
            // rfind from position 0 tests whether the line starts with "inotify "; other kinds of
            // descriptor have no such lines.
            if (line.rfind("inotify ", 0) != 0)
                continue;
            const size_t ino = line.find(" ino:");
            const size_t mask = line.find(" mask:");
            // Both fields are read as hex from just after their labels, " ino:" being 5 characters
            // and " mask:" 6; parsing stops at the space after the number, so " ino:1a2b sdev:..."
            // gives inode 0x1a2b.
            if (ino != std::string::npos && mask != std::string::npos)
                watches.emplace_back(std::stoull(line.substr(ino + 5), nullptr, 16),
                                     std::stoul(line.substr(mask + 6), nullptr, 16));
        }
    }
    closedir(fds);
    return watches;
}

// Returns 0 when the path cannot be stat'ed.
ino_t InodeOf(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(RegistryNotifyTest, Notifier_WatchesTheStoreFilesAndNotTheirFolder)
{
    ForkedWriter writer([] {
        TestKey sentinel;
        const bool written = CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Sentinel", sentinel) == ERROR_SUCCESS &&
                             SetTestDword(sentinel, "tick", 1) == ERROR_SUCCESS;
        return written ? 0 : 1;
    });
    TestEvent changed;
    // Arming this first watch starts the notifier, after the writer was forked; the watches it
    // holds are then read from /proc.
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(sentinelKey, TRUE, kEverything, changed, TRUE));
    std::set<ino_t> watched;
    for (const auto& [inode, mask] : InotifyWatches())
        watched.insert(inode);
    // A log file beside the store is written to line by line: it must not wake the notifier.
    EXPECT_EQ(0u, watched.count(InodeOf(store.folder.path())));
    // The store file and its -wal file must each be watched, and the folder around them must not
    // be.
    EXPECT_EQ(1u, watched.count(InodeOf(store.path())));
    EXPECT_EQ(1u, watched.count(InodeOf(store.path() + "-wal")));

    // kChanges by another process still arrive.
    EXPECT_EQ(0, writer.run());
    EXPECT_TRUE(changed.arrives());
}

TEST_F(RegistryNotifyTest, WriterOfAFreshProcess_WaitsForTheStoreLockOnce)
{
    // Another program holds the write lock throughout.
    sqlite3* holder = nullptr;
    // A second connection takes the store's write lock with BEGIN IMMEDIATE and keeps it until the
    // child has ended.
    ASSERT_EQ(SQLITE_OK, sqlite3_open(store.path().c_str(), &holder));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    // The child's store is new: its first write also has old volatile keys to clear.
    ForkedWriter writer([] {
        TestRegistryStore::fakeRestart("another boot");
        const auto start = std::chrono::steady_clock::now();
        TestKey key;
        // The write must give up with ERROR_BUSY while the lock is held.
        if (CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Blocked", key) != ERROR_BUSY)
            return 1;
        // One busy time-out of 5 s; two would be 10 s.
        return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(7500) ? 0 : 2;
    });
    // The result is checked only after the lock is released and the connection closed, so a
    // failure does not leave the store locked for later tests.
    const int result = writer.run();
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(0, result);
}

// One row of the case table: the watch to arm, the change to make and whether the watch must fire.
struct WatchCase {
    const char* name;
    BOOL subtree;
    DWORD filter;
    // kChanges below the watched key "Software\Watched" (which holds a subkey "Sub").
    std::function<LONG(HKEY watched)> change;
    bool fires;
};

// Sets a value in the subkey Sub; returns the open error when Sub cannot be opened.
LONG SetInSub(HKEY watched)
{
    TestKey sub;
    const LONG status = RegOpenKeyExA(watched, "Sub", 0, KEY_ALL_ACCESS, sub.out());
    return status != ERROR_SUCCESS ? status : SetTestDword(sub, "v", 1);
}

// Adds a subkey named New under the watched key.
LONG CreateChild(HKEY watched)
{
    TestKey child;
    return CreateTestKey(watched, "New", child);
}

TEST_F(RegistryNotifyTest, Watch_FiresForChangesOfItsFilterAndScopeOnly)
{
    const WatchCase cases[] = {
        {"value of the key", FALSE, REG_NOTIFY_CHANGE_LAST_SET, [](HKEY k) { return SetTestDword(k, "v", 1); }, true},
        {"value deleted", FALSE, REG_NOTIFY_CHANGE_LAST_SET, [](HKEY k) { return RegDeleteValueA(k, "old"); }, true},
        {"value below, key only", FALSE, kEverything, SetInSub, false},
        {"value below, subtree", TRUE, kEverything, SetInSub, true},
        {"subkey added, values only", TRUE, REG_NOTIFY_CHANGE_LAST_SET, CreateChild, false},
        {"subkey added", FALSE, REG_NOTIFY_CHANGE_NAME, CreateChild, true},
        {"subkey removed", FALSE, REG_NOTIFY_CHANGE_NAME, [](HKEY k) { return RegDeleteKeyA(k, "Sub"); }, true},
        {"value set, names only", TRUE, REG_NOTIFY_CHANGE_NAME, [](HKEY k) { return SetTestDword(k, "v", 1); }, false},
        {"key itself deleted", FALSE, REG_NOTIFY_CHANGE_LAST_SET,
         [](HKEY k) {
             // Sub is deleted before its parent, so the watched key has no subkey when it is
             // deleted.
             const LONG status = RegDeleteKeyA(k, "Sub");
             return status != ERROR_SUCCESS ? status : RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Watched");
         },
         true},
        {"sibling with the same prefix", TRUE, kEverything,
         [](HKEY) {
             TestKey sibling;
             const LONG status = CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\WatchedToo", sibling);
             return status != ERROR_SUCCESS ? status : SetTestDword(sibling, "v", 1);
         },
         false},
        {"group rolled back", TRUE, kEverything,
         [](HKEY k) {
             // group is destroyed without a commit, so the write is rolled back and must wake
             // nothing.
             RegistryTransaction group;
             return SetTestDword(k, "v", 1);
         },
         false},
        {"group committed", TRUE, kEverything,
         [](HKEY k) {
             RegistryTransaction group;
             const LONG status = SetTestDword(k, "v", 1);
             return status != ERROR_SUCCESS ? status : group.commit();
         },
         true},
    };
    // Each case starts from the same tree: the watched key with subkey Sub and value old, which
    // the delete cases remove.
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestKey watched;
        TestKey sub;
        ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Watched", watched));
        ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(watched, "Sub", sub));
        ASSERT_EQ(ERROR_SUCCESS, SetTestDword(watched, "old", 1));
        TestEvent changed;
        ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(watched, c.subtree, c.filter, changed, TRUE));
        ASSERT_EQ(ERROR_SUCCESS, c.change(watched));
        // After passSentinel the change has been matched, so the event's state is final for this
        // case.
        passSentinel();
        EXPECT_EQ(c.fires, changed.signalled());

        // Clean up for the next case.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\WatchedToo");
        // Errors are ignored because not every case creates every key; Sub and New go before their
        // parent.
        RegDeleteKeyA(watched, "New");
        RegDeleteKeyA(watched, "Sub");
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Watched");
    }
}

TEST_F(RegistryNotifyTest, Watch_IsOneShotAndEndsWithItsKey)
{
    TestKey watched;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Watched", watched));
    TestEvent changed;
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(watched, TRUE, kEverything, changed, TRUE));
    ASSERT_EQ(ERROR_SUCCESS, SetTestDword(watched, "v", 1));
    ASSERT_TRUE(changed.arrives());
    // The event is manual-reset, so it is cleared by hand before checking that a second change
    // does not set it again.
    ResetEvent(changed);
    ASSERT_EQ(ERROR_SUCCESS, SetTestDword(watched, "v", 2));
    passSentinel();
    // The first firing ended the watch, so the second write signals nothing.
    EXPECT_FALSE(changed.signalled());

    TestKey closed;
    // A second handle to the same key, opened with only KEY_NOTIFY; closing it after arming must
    // end its watch, while writes go on through the first handle.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Watched", 0, KEY_NOTIFY, closed.out()));
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(closed, TRUE, kEverything, changed, TRUE));
    // release takes the handle out of the TestKey, so it is closed once, here, and the close
    // result can be checked.
    ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(closed.release()));
    ASSERT_EQ(ERROR_SUCCESS, SetTestDword(watched, "v", 3));
    passSentinel();
    EXPECT_FALSE(changed.signalled());
}

TEST_F(RegistryNotifyTest, Watch_KeepsItsEventAfterTheCallerClosedIt)
{
    TestKey watched;
    ASSERT_EQ(ERROR_SUCCESS, CreateTestKey(HKEY_LOCAL_MACHINE, "Software\\Watched", watched));
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(watched, TRUE, kEverything, event, TRUE));
    // The caller's handle is closed right after arming; the write and passSentinel must still
    // complete with the watch keeping its event.
    CloseHandle(event);
    ASSERT_EQ(ERROR_SUCCESS, SetTestDword(watched, "v", 1));
    passSentinel();
}

TEST_F(RegistryNotifyTest, Arming_RefusesWhatItCannotWatch)
{
    TestKey readOnly;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Sentinel", 0, KEY_QUERY_VALUE, readOnly.out()));
    TestEvent event;
    // KEY_QUERY_VALUE lacks the notify right, so arming on this handle is refused.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegNotifyChangeKeyValue(readOnly, TRUE, kEverything, event, TRUE));
    // A null event, a synchronous watch (FALSE) and an empty filter are each refused.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegNotifyChangeKeyValue(sentinelKey, TRUE, kEverything, nullptr, TRUE));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegNotifyChangeKeyValue(sentinelKey, TRUE, kEverything, event, FALSE));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegNotifyChangeKeyValue(sentinelKey, TRUE, 0, event, TRUE));
    // An empty subkey name deletes the sentinel key itself, leaving sentinelKey open on a deleted
    // key, which cannot be watched.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(sentinelKey, ""));
    EXPECT_EQ(ERROR_KEY_DELETED, RegNotifyChangeKeyValue(sentinelKey, TRUE, kEverything, event, TRUE));
}

}  // namespace
