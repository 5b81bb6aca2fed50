/*
 * Checks that the platform's critical section lets its owning thread enter again, blocks any other
 * thread until each entry has been left, and keeps a plain counter exact across two threads next
 * to interlocked increments.
 */
#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/interlocked.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

namespace {

// The first test enters this section without calling InitializeCriticalSection, so it relies on
// the constant-initialised state being ready to use.
constinit CRITICAL_SECTION staticSection;

TEST(CriticalSection, OwnerMayEnterAgainAndNeedsOneLeavePerEntry)
{
    EnterCriticalSection(&staticSection);
    EnterCriticalSection(&staticSection);
    // After two entries and one leave, the main thread still owns the section once, so the new
    // thread must block.
    LeaveCriticalSection(&staticSection);

    static int entered = 0;
    HANDLE other = CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
            EnterCriticalSection(&staticSection);
            ++entered;
            LeaveCriticalSection(&staticSection);
            return 0;
        },
        nullptr, 0, nullptr);
    ASSERT_NE(other, nullptr);
    // A 20 ms wait that times out shows the thread is stuck in EnterCriticalSection rather than
    // finished.
    EXPECT_EQ(WaitForSingleObject(other, 20), WAIT_TIMEOUT);
    EXPECT_EQ(entered, 0);
    LeaveCriticalSection(&staticSection);
    EXPECT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0);
    EnterCriticalSection(&staticSection);
    EXPECT_EQ(entered, 1);
    LeaveCriticalSection(&staticSection);
    CloseHandle(other);
}

TEST(CriticalSection, GuardsCounterAcrossThreads)
{
    static CRITICAL_SECTION section;
    static int plain = 0;
    static volatile uint32_t atomic = 0;
    InitializeCriticalSection(&section);
    auto work = [](void*) -> DWORD {
        for (int i = 0; i < 10000; ++i) {
            EnterCriticalSection(&section);
            ++plain;
            LeaveCriticalSection(&section);
            InterlockedIncrement(&atomic);
        }
        return 0;
    };
    HANDLE threads[] = {CreateThread(nullptr, 0, work, nullptr, 0, nullptr),
                        CreateThread(nullptr, 0, work, nullptr, 0, nullptr)};
    for (HANDLE thread : threads) {
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    // Two threads each add 10000, so 20000 holds only if the section kept their increments from
    // interleaving.
    EXPECT_EQ(plain, 20000);
    EXPECT_EQ(atomic, 20000u);
    // InterlockedDecrement returns the new value: 20000 - 1 = 19999.
    EXPECT_EQ(InterlockedDecrement(&atomic), 19999u);
    DeleteCriticalSection(&section);
}

}  // namespace
