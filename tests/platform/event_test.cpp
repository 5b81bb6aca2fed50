/*
 * Tests the platform's event objects through Win32-style calls: manual and auto reset, zero and
 * finite timeouts, WaitForMultipleObjects picking the lowest signalled index, refused arguments,
 * and signals crossing threads. Every event and thread handle is held in a unique_ptr whose
 * deleter calls CloseHandle, so it closes when its test ends.
 */
#include "platform/event.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// This deleter runs even when an ASSERT returns early from the test.
struct HandleCloser {
    void operator()(HandleObject* handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<HandleObject, HandleCloser>;

// A null result records a non-fatal failure but is still returned, so the test goes on with an
// empty Handle.
Handle MakeEvent(BOOL manualReset, BOOL initialState)
{
    Handle event(CreateEventA(nullptr, manualReset, initialState, nullptr));
    EXPECT_NE(event, nullptr);
    return event;
}

TEST(Event, ManualResetStaysSignalledUntilReset)
{
    Handle event = MakeEvent(TRUE, FALSE);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    // A satisfied wait leaves a manual-reset event set, so even an infinite wait returns at once.
    EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Event, AutoResetReleasesOneWaitThenResets)
{
    Handle event = MakeEvent(FALSE, TRUE);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
    SetEvent(event.get());
    // Setting an auto-reset event that is already set does not add up: two SetEvent calls release
    // a single wait.
    SetEvent(event.get());
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Event, WaitTimesOutWhenNothingIsSignalled)
{
    Handle event = MakeEvent(TRUE, FALSE);
    EXPECT_EQ(WaitForSingleObject(event.get(), 20), WAIT_TIMEOUT);
}

TEST(Event, WaitForMultipleReportsLowestSignalledIndex)
{
    Handle first = MakeEvent(FALSE, FALSE);
    Handle second = MakeEvent(FALSE, TRUE);
    Handle third = MakeEvent(TRUE, TRUE);
    const HANDLE handles[] = {first.get(), second.get(), third.get()};
    // Only second and third start set. Second resets on being reported, so the first call gives
    // index 1 and the next gives 2; third is manual and stays set.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
    SetEvent(first.get());
    // Index 0 wins over the still-set third. First then resets itself, so the next call falls back
    // to 2.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
}

TEST(Event, InvalidArgumentsFail)
{
    Handle event = MakeEvent(TRUE, TRUE);
    const HANDLE withNull[] = {event.get(), nullptr};
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, withNull, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, withNull, FALSE, 0), WAIT_FAILED);
    // Waiting for all fails here even though the one handle is valid and set.
    EXPECT_EQ(WaitForMultipleObjects(1, withNull, TRUE, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(nullptr));
    // Named events are refused with a null handle.
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "named"), nullptr);
}

TEST(Event, SetFromAnotherThreadWakesInfiniteWait)
{
    Handle event = MakeEvent(FALSE, FALSE);
    Handle worker(CreateThread(
        nullptr, 0, [](void* target) -> DWORD { return SetEvent(static_cast<HANDLE>(target)) ? 7 : 0; },
        event.get(), 0, nullptr));
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
    // The event can be seen before the worker ends, so the code waits on the thread itself before
    // reading a final exit code.
    EXPECT_EQ(WaitForSingleObject(worker.get(), INFINITE), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeThread(worker.get(), &exitCode));
    EXPECT_EQ(exitCode, 7u);
}

TEST(Event, AutoResetWakesEachWaiterOncePerSignal)
{
    Handle gate = MakeEvent(FALSE, FALSE);
    // The thread lambdas cannot capture, so the counter is static. It is reset because a static
    // keeps its value if the test runs again.
    static std::atomic<int> passed{0};
    passed = 0;
    auto waiter = [](void* target) -> DWORD {
        const DWORD result = WaitForSingleObject(static_cast<HANDLE>(target), INFINITE);
        ++passed;
        return result;
    };
    Handle one(CreateThread(nullptr, 0, waiter, gate.get(), 0, nullptr));
    Handle two(CreateThread(nullptr, 0, waiter, gate.get(), 0, nullptr));
    const HANDLE threads[] = {one.get(), two.get()};
    SetEvent(gate.get());
    // One signal lets exactly one waiter through. Waiting on either thread finds which one, and
    // first holds that thread's index.
    const DWORD first = WaitForMultipleObjects(2, threads, FALSE, INFINITE);
    ASSERT_LT(first, WAIT_OBJECT_0 + 2);
    EXPECT_EQ(passed.load(), 1);
    SetEvent(gate.get());
    // Index 1 - first picks the waiter not yet released, which the second signal frees.
    EXPECT_EQ(WaitForSingleObject(threads[1 - first], INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(passed.load(), 2);
    // Each signal was used up by one waiter, so the gate ends unset.
    EXPECT_EQ(WaitForSingleObject(gate.get(), 0), WAIT_TIMEOUT);
}

}  // namespace
