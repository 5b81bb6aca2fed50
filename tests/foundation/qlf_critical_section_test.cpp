/*
 * Checks the scoped lock over a critical section: its owner may lock again, each scope leaves the
 * section once, an exception still releases it, and an early leave is not repeated by the
 * destructor. OthersCanEnter probes from a separate thread, because the owner itself could enter
 * again.
 */
#include "foundation/qlf_critical_section.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

constinit qlfCriticalSection staticLock;

// True when another thread can enter the section now.
bool OthersCanEnter(qlfCriticalSection& section)
{
    bool entered = false;
    // The probe runs on a fresh thread and is joined before returning, and any entry it makes is
    // left at once, so the probe never changes the section's state.
    std::thread([&] {
        if (TryEnterCriticalSection(&section)) {
            entered = true;
            LeaveCriticalSection(&section);
        }
    }).join();
    return entered;
}

TEST(qlfCriticalSectionLock, OwnerMayLockAgainAndEveryScopeLeavesOnce)
{
    {
        qlfCriticalSectionLock outer(staticLock);
        {
            qlfCriticalSectionLock inner(staticLock);
            EXPECT_FALSE(OthersCanEnter(staticLock));
        }
        EXPECT_FALSE(OthersCanEnter(staticLock));
    }
    EXPECT_TRUE(OthersCanEnter(staticLock));
}

TEST(qlfCriticalSectionLock, ExceptionLeavingTheScopeReleasesTheLock)
{
    qlfCriticalSection section;
    EXPECT_THROW(
        {
            qlfCriticalSectionLock lock(section);
            throw std::runtime_error("unwind");
        },
        std::runtime_error);
    EXPECT_TRUE(OthersCanEnter(section));
}

TEST(qlfCriticalSectionLock, EarlyLeaveIsNotRepeatedByTheDestructor)
{
    qlfCriticalSection section;
    EnterCriticalSection(&section);
    {
        qlfCriticalSectionLock lock(section);
        // The second leave must not release the section a second time. The test's own
        // EnterCriticalSection keeps the section held after both leaves and after the destructor.
        lock.leave();
        lock.leave();
        EXPECT_FALSE(OthersCanEnter(section));
    }
    EXPECT_FALSE(OthersCanEnter(section));
    LeaveCriticalSection(&section);
    EXPECT_TRUE(OthersCanEnter(section));
}

}  // namespace
