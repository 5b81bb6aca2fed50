// Refusals and failed TLS handshakes by address: the log line of the first of an interval, one
// summary line for the ones after it (on its own once the interval is over, or when asked at
// stop), at most so many addresses followed, and the delay that grows with the refusals in a row,
// counts from the answer before it and starts again once a check passes.
#include "soap/client_refusals.h"
#include "soap/soap_limits.h"
#include "tests/engine/engine_test_folder.h"
#include "tests/eventually.h"
#include "tests/soap/operations/raw_requests.h"
#include "tests/soap/operations/service_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

constexpr uint32_t kAddress = 0x0A000001;  // 10.0.0.1
constexpr uint32_t kOther = 0x0A000002;

size_t LinesStartingWith(const EngineTestFolder& folder, const std::string& prefix)
{
    size_t count = 0;
    for (const LogLine& line : folder.LogLines())
        count += line.level == 1 && line.message.rfind(prefix, 0) == 0;
    return count;
}

size_t ThreadsOfThisProcess()
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

class ClientRefusalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SoapLimits limits;
        limits.refusalsBeforeDelay = 2;
        limits.refusalDelayMaxMilliseconds = 300;
        limits.refusalLogSeconds = 1;
        SetSoapLimits(limits);
    }
    void TearDown() override { SetSoapLimits({}); }

    EngineTestFolder folder;
    ClientRefusals refusals;
};

TEST_F(ClientRefusalsTest, Delay_GrowsWithTheRefusalsInARow_UpToItsBound_AndStartsAgainAfterAPass)
{
    // Refusals made at once: each answer waits for the one before it, by the step of its place
    // in the row (0, 0, 100, 200, 300, 300, 300 ms).
    const auto begun = std::chrono::steady_clock::now();
    std::vector<milliseconds> delays;
    std::vector<milliseconds> took;
    for (int i = 0; i < 7; ++i) {
        refusals.Refused(kAddress);
        delays.push_back(refusals.Delay(kAddress));
        took.push_back(std::chrono::ceil<milliseconds>(std::chrono::steady_clock::now() - begun));
    }
    const std::vector<milliseconds> kExpected{milliseconds(0),   milliseconds(0),   milliseconds(100), milliseconds(300),
                                             milliseconds(600), milliseconds(900), milliseconds(1200)};
    for (size_t i = 0; i < kExpected.size(); ++i) {
        // Less by the time the calls took, which a loaded machine makes longer.
        const milliseconds slack = std::max(milliseconds(100), took[i]);
        EXPECT_LE(delays[i], kExpected[i]) << i;
        EXPECT_GE(delays[i], kExpected[i] - std::min(kExpected[i], slack)) << i << " after " << took[i].count() << " ms";
    }
    // Another address has a row of its own.
    EXPECT_EQ(milliseconds(0), refusals.Delay(kOther));

    refusals.Passed(kAddress);
    refusals.Refused(kAddress);
    EXPECT_EQ(milliseconds(0), refusals.Delay(kAddress));
}

TEST_F(ClientRefusalsTest, Wait_EndsAtTheDelay_OrAtEndWaits)
{
    const auto start = std::chrono::steady_clock::now();
    refusals.Wait(milliseconds(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(50));

    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        refusals.Wait(std::chrono::hours(1));
        ended = true;
    });
    EXPECT_TRUE(Eventually([&] {
        refusals.EndWaits();
        return ended.load();
    }));
    waiter.join();
}

TEST_F(ClientRefusalsTest, RefusalsOfOneAddress_AreLoggedOncePerInterval_TheRestInOneSummary)
{
    for (int i = 0; i < 10; ++i)
        refusals.Refused(kAddress);
    refusals.Refused(kOther);
    EXPECT_EQ(1u, LinesStartingWith(folder, "Client authentication failed for 10.0.0.1"));
    EXPECT_EQ(1u, LinesStartingWith(folder, "Client authentication failed for 10.0.0.2"));

    // The next interval's first refusal writes the last one's summary, then its own line.
    std::this_thread::sleep_for(milliseconds(1100));
    refusals.Refused(kAddress);
    const std::vector<LogLine> lines = folder.LogLines();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(0u, lines[2].message.rfind("Client authentication failed for 10.0.0.1 9 more times in ", 0))
        << lines[2].message;
    EXPECT_EQ("Client authentication failed for 10.0.0.1", lines[3].message);
}

TEST_F(ClientRefusalsTest, Summary_IsWrittenOnItsOwn_OnceTheIntervalIsOver)
{
    for (int i = 0; i < 5; ++i)
        refusals.Refused(kAddress);
    EXPECT_TRUE(Eventually(
        [&] { return LinesStartingWith(folder, "Client authentication failed for 10.0.0.1 4 more times in ") == 1; }));
}

TEST_F(ClientRefusalsTest, WriteSummaries_WritesEveryPendingCount)
{
    for (int i = 0; i < 3; ++i) {
        refusals.Refused(kAddress);
        EXPECT_EQ(i == 0, refusals.HandshakeFailed(kOther)) << i;
    }
    refusals.WriteSummaries();
    EXPECT_EQ(1u, LinesStartingWith(folder, "Client authentication failed for 10.0.0.1 2 more times in "));
    EXPECT_EQ(1u, LinesStartingWith(folder, "soap_ssl_accept failed for verimondServer from 10.0.0.2 2 more times in "));
    // Written once.
    refusals.WriteSummaries();
    EXPECT_EQ(3u, folder.LogLines().size());
}

// The stop writes the summaries; the thread that waits for them must be gone by then, not left to
// end on its own while the process exits.
TEST_F(ClientRefusalsTest, WriteSummaries_EndsTheSummaryThreadBeforeItReturns)
{
    // A first summary thread, so that threads a sanitizer starts with it are there before the count.
    refusals.Refused(kOther);
    refusals.Refused(kOther);
    refusals.WriteSummaries();
    const size_t threadsBefore = ThreadsOfThisProcess();
    refusals.Refused(kAddress);
    refusals.Refused(kAddress);
    ASSERT_EQ(threadsBefore + 1, ThreadsOfThisProcess());
    refusals.WriteSummaries();
    EXPECT_EQ(threadsBefore, ThreadsOfThisProcess());
}

TEST_F(ClientRefusalsTest, FailedHandshakesOfMoreAddressesThanFollowed_WriteTheOldestSummaryToMakeRoom)
{
    SoapLimits limits;
    limits.refusalLogSeconds = 600;
    SetSoapLimits(limits);
    constexpr uint32_t kFirst = 0x0B000000;  // 11.0.0.0
    for (uint32_t i = 0; i < FoldedLogLines::kMaxAddresses; ++i) {
        ASSERT_TRUE(refusals.HandshakeFailed(kFirst + i));
        ASSERT_FALSE(refusals.HandshakeFailed(kFirst + i));
    }
    const std::string kSummary = "soap_ssl_accept failed for verimondServer from ";
    EXPECT_EQ(0u, LinesStartingWith(folder, kSummary));
    EXPECT_TRUE(refusals.HandshakeFailed(kFirst + FoldedLogLines::kMaxAddresses));
    EXPECT_EQ(1u, LinesStartingWith(folder, kSummary));
    EXPECT_EQ(1u, LinesStartingWith(folder, kSummary + "11.0.0.0 1 more times in "));
}

// Over the service: a guesser is answered later and later; its right secret is served at once.
class Guessing : public StartedService {
protected:
    void SetUp() override
    {
        StartedService::SetUp();
        SoapLimits limits;
        limits.refusalsBeforeDelay = 2;
        limits.refusalDelayMaxMilliseconds = 200;
        SetSoapLimits(limits);
    }
};

TEST_F(Guessing, WrongSecretsInARow_AreAnsweredLater_AndLoggedOnce)
{
    const std::string guess = withBasicCredentials(postOf(requestEnvelope("<ns:GetImvInfo/>")), "a", "guess");
    const auto start = std::chrono::steady_clock::now();
    // Each refusal ends its connection.
    for (int i = 0; i < 8; ++i) {
        LoopbackConnection connection(service.port());
        ASSERT_EQ(401, firstAnswer(connection.exchange(guess)).status) << i;
    }
    // At least 100 + 5 x 200 ms of delays before the third to the eighth answer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(1100));
    EXPECT_EQ(1u, LinesStartingWith(folder, "Client authentication failed for 127.0.0.1"));

    LoopbackConnection connection(service.port());
    EXPECT_EQ(200, firstAnswer(connection.exchange(Authorized(requestEnvelope("<ns:GetImvInfo/>")))).status);
}

}  // namespace
