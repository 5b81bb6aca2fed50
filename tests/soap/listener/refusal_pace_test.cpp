// Guesses from one address over many connections at once: answered one after another, so that
// the address gets no more refusals in a while than the delay of its row allows.
#include "tests/soap/listener/listener_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kAnsweredAtOnce = 3;
constexpr auto kLongestDelay = std::chrono::milliseconds(200);

class RefusalPace : public ListenerFixture {};

TEST_F(RefusalPace, ParallelGuessesFromOneAddress_AreRefusedNoFasterInTotalThanTheDelayAllows)
{
    ListenWith([](SoapLimits& limits) {
        limits.refusalsBeforeDelay = kAnsweredAtOnce;
        limits.refusalDelayMaxMilliseconds = static_cast<uint32_t>(kLongestDelay.count());
    });
    const std::string guess = AuthorizedPost(envelopeFile("get_imv_info_soap12_with_children.xml"), "guess");
    constexpr int kConnections = 6;
    constexpr auto kWindow = std::chrono::seconds(3);
    const Clock::time_point end = Clock::now() + kWindow;
    std::atomic<int> refused{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < kConnections; ++i) {
        guessers.emplace_back([&] {
            std::unique_ptr<TlsClient> client;
            while (Clock::now() < end) {
                if (client == nullptr)
                    client = std::make_unique<TlsClient>(port);
                const HttpAnswer answer = firstAnswer(client->exchange(guess));
                if (answer.status == 401 && Clock::now() <= end)
                    ++refused;
                // A refusal that closes its connection is followed by a guess on a new one.
                if (answer.status != 401 || answer.head.find("\r\nConnection: close") != std::string::npos)
                    client.reset();
            }
        });
    }
    for (std::thread& guesser : guessers)
        guesser.join();
    // The ones at once, the first delay of 100 ms, then one per longest delay, and one of slack.
    const int bound = static_cast<int>(kAnsweredAtOnce + 1 + kWindow / kLongestDelay + 1);
    EXPECT_LE(refused.load(), bound) << refused.load() << " refusals in " << kWindow.count() << " s";
    EXPECT_GT(refused.load(), static_cast<int>(kAnsweredAtOnce)) << refused.load() << " refusals";
    // The right secret is served at once.
    TlsClient appliance(port);
    EXPECT_EQ(200, GetImvInfoOn(appliance));
}

}  // namespace
