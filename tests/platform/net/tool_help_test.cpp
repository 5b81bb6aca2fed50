/*
 * Walks a process snapshot with Process32First and Process32Next as a caller would, and checks the
 * walk's end, its restart and the arguments it refuses.
 */
#include "tests/platform/net/tcp_test_tables.h"

#include "platform/win_errors.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(ProcessSnapshot, ListsThisProcessAndEndsWithFalse)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    bool sawSelf = false;
    BOOL more = Process32First(snapshot, &entry);
    // The count cap stops a walk that never ends, so the test fails instead of hanging.
    for (; more && count < 1000000; more = Process32Next(snapshot, &entry)) {
        ++count;
        // Every call must leave dwSize at the 296 bytes the caller set.
        EXPECT_EQ(entry.dwSize, 296u);
        if (entry.th32ProcessID == static_cast<DWORD>(getpid())) {
            sawSelf = true;
            // This process is listed under the test binary's file name.
            EXPECT_STREQ(entry.szExeFile, "net_tool_help_test");
        }
    }
    EXPECT_FALSE(more);
    // The walk ends with FALSE and ERROR_NO_MORE_FILES, and stepping past the end stays FALSE.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_FALSE(Process32Next(snapshot, &entry));
    EXPECT_TRUE(sawSelf);
    EXPECT_GT(count, 1);

    // Process32First starts over.
    ASSERT_TRUE(Process32First(snapshot, &entry));
    EXPECT_TRUE(CloseHandle(snapshot));
}

TEST(ProcessSnapshot, RefusesShortEntriesOtherFlagsAndOtherHandles)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 entry{};
    // A dwSize one byte short is refused with ERROR_BAD_LENGTH, and a null entry is refused too.
    entry.dwSize = sizeof entry - 1;
    EXPECT_FALSE(Process32First(snapshot, &entry));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
    EXPECT_FALSE(Process32First(snapshot, nullptr));
    CloseHandle(snapshot);

    // Only process snapshots are made; the invalid handle and a heap handle are refused as
    // snapshots.
    EXPECT_EQ(CreateToolhelp32Snapshot(0x8, 0), INVALID_HANDLE_VALUE);  // modules
    entry.dwSize = sizeof entry;
    EXPECT_FALSE(Process32First(INVALID_HANDLE_VALUE, &entry));
    EXPECT_FALSE(Process32First(GetProcessHeap(), &entry));
}

}  // namespace
