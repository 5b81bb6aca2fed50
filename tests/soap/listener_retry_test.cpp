// The retry schedule of a listener that could not set up TLS or bind: waits that double from the
// first to the longest, a wake-up that ends a wait at once and makes the waits short again, a
// stop that ends it at once, and one log line per reason.
#include "soap/listener_retry.h"

#include "platform/event.h"
#include "soap/soap_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

class ListenerRetryTest : public ::testing::Test {
protected:
    ~ListenerRetryTest() override
    {
        CloseHandle(stop);
        CloseHandle(wake);
    }

    // Whether the wait returned well before the given one would have passed.
    static bool EndsAtOnce(ListenerRetry& retry, HANDLE stopEvent, HANDLE wakeEvent)
    {
        const auto begun = std::chrono::steady_clock::now();
        retry.Wait(stopEvent, wakeEvent);
        return std::chrono::steady_clock::now() - begun < std::chrono::seconds(10);
    }

    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
};

TEST_F(ListenerRetryTest, Waits_DoubleFromTheFirstToTheLongest_AndAWakeUpMakesThemShortAgain)
{
    ListenerRetry retry(1, 12);
    std::vector<uint32_t> waits;
    for (int i = 0; i < 6; ++i) {
        waits.push_back(retry.NextWaitMilliseconds());
        retry.Wait(stop, wake);
    }
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 4, 8, 12, 12}), waits);

    SetEvent(wake);
    retry.Wait(stop, wake);
    EXPECT_EQ(1u, retry.NextWaitMilliseconds());
}

TEST_F(ListenerRetryTest, DefaultWaits_AreOneSecondDoublingToThirtySeconds)
{
    const SoapLimits defaults;
    ListenerRetry retry(defaults.listenerRetryFirstMilliseconds, defaults.listenerRetryLongestMilliseconds);
    SetEvent(stop);
    std::vector<uint32_t> waits;
    for (int i = 0; i < 7; ++i) {
        waits.push_back(retry.NextWaitMilliseconds());
        retry.Wait(stop, wake);
    }
    EXPECT_EQ((std::vector<uint32_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}), waits);
}

TEST_F(ListenerRetryTest, WakeUpOrStop_EndTheWaitAtOnce)
{
    ListenerRetry retry(30000, 30000);
    SetEvent(wake);
    EXPECT_TRUE(EndsAtOnce(retry, stop, wake));
    SetEvent(stop);
    EXPECT_TRUE(EndsAtOnce(retry, stop, wake));
}

TEST_F(ListenerRetryTest, WithoutItsEvents_TheScheduleIsKept)
{
    ListenerRetry retry(1, 4);
    retry.Wait(nullptr, nullptr);
    EXPECT_EQ(2u, retry.NextWaitMilliseconds());
}

TEST_F(ListenerRetryTest, Failures_AreLoggedOncePerRunOfTheSameReason)
{
    ListenerRetry retry(1, 1);
    const std::vector<std::pair<std::string, bool>> failures = {
        {"port in use", true}, {"port in use", false}, {"port in use", false}, {"no key file", true},
        {"port in use", true}, {"port in use", false}};
    for (const auto& [reason, logged] : failures)
        EXPECT_EQ(logged, retry.IsNewFailure(reason)) << reason;
}

}  // namespace
