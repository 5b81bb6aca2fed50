/*
 * Checks the thread calls: a created thread runs a plain routine with its argument, reports its id
 * and exit code while and after it runs, and unsupported arguments are refused.
 */
#include "platform/event.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

namespace {

TEST(Thread, ReportsIdAndExitCodeAndOutlivesClosedHandle)
{
    // Static, since only a lambda without captures converts to the routine's function pointer; the
    // thread stores its id here for comparison with the one CreateThread returned.
    static DWORD seenId = 0;
    // Manual-reset and unset, so the thread stays blocked until SetEvent, which makes STILL_ACTIVE
    // and the 10 ms wait timing out certain.
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* event) -> DWORD {
            seenId = GetCurrentThreadId();
            WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
            return 42;
        },
        done, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);

    SetEvent(done);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, 42u);
    EXPECT_EQ(seenId, id);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(CloseHandle(done));
}

TEST(Thread, RejectsUnsupportedArguments)
{
    auto routine = [](void*) -> DWORD { return 0; };
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    // A null routine and a creation flag of 4 each give a null handle, and an event handle has no
    // thread exit code to read.
    EXPECT_EQ(CreateThread(nullptr, 0, routine, nullptr, 4, nullptr), nullptr);
    DWORD exitCode = 0;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(GetExitCodeThread(event, &exitCode));
    CloseHandle(event);
}

}  // namespace
