// Connections that have not proven anything yet: until a request on it passes the client check, a
// connection from any address, inside a trusted range or outside all, holds only a place among the
// unproven ones. A flood of them, from one address or from a whole range, never keeps the
// appliance out.
#include "tests/soap/listener/listener_fixture.h"
#include "tests/soap/operations/raw_requests.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct FloodCase {
    const char* name;
    const char* rangeStart;  // the trusted range the flood comes from
    uint32_t range;
    enum class Sends { Nothing, NoCredentials, WrongSecret } sends;  // each flood connection, once
};

std::string FloodRequest(FloodCase::Sends sends)
{
    const std::string envelope = envelopeFile("get_imv_info_soap12_with_children.xml");
    return sends == FloodCase::Sends::NoCredentials ? postOf(envelope) : AuthorizedPost(envelope, "guess");
}

void PrintTo(const FloodCase& row, std::ostream* out)
{
    *out << row.name;
}

class UnprovenFlood : public ListenerFixture, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(UnprovenFlood, TheApplianceIsServedWhileTheFloodGoesOn)
{
    const FloodCase& row = GetParam();
    AddTrustedClient("ClientInfo1", row.rangeStart, row.range, "range secret");
    ListenWith([](SoapLimits& limits) {
        limits.connectionThreads = 16;
        limits.unprovenConnections = 6;
        limits.unprovenPerAddress = 2;
    });
    // Three connections from each of 20 addresses of 127.0.1.0/24, each held open.
    std::vector<std::unique_ptr<TlsClient>> flood;
    for (int round = 0; round < 3; ++round) {
        for (int host = 1; host <= 20; ++host) {
            const std::string source = "127.0.1." + std::to_string(host);
            flood.push_back(std::make_unique<TlsClient>(port, TlsClient::Mode::Tls, source.c_str()));
            if (row.sends != FloodCase::Sends::Nothing && flood.back()->isConnected())
                flood.back()->exchange(FloodRequest(row.sends));
        }
    }
    for (int i = 0; i < 3; ++i) {
        TlsClient appliance(port);
        ASSERT_TRUE(appliance.isConnected()) << i;
        EXPECT_EQ(200, GetImvInfoOn(appliance)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Floods, UnprovenFlood,
    ::testing::Values(FloodCase{"SilentFromATrustedRange", "127.0.1.0", 256, FloodCase::Sends::Nothing},
                      FloodCase{"NoCredentialsFromATrustedRange", "127.0.1.0", 256, FloodCase::Sends::NoCredentials},
                      FloodCase{"WrongSecretsFromATrustedRange", "127.0.1.0", 256, FloodCase::Sends::WrongSecret},
                      FloodCase{"SilentFromAWholeSpaceRange", "0.0.0.1", 0xFFFFFFFFu, FloodCase::Sends::Nothing},
                      FloodCase{"WrongSecretsFromAWholeSpaceRange", "0.0.0.1", 0xFFFFFFFFu,
                                FloodCase::Sends::WrongSecret}),
    [](const auto& info) { return std::string(info.param.name); });

class UnprovenDefaults : public ListenerFixture {};

// The figures the README gives: 8 unproven connections per address, 64 together.
TEST_F(UnprovenDefaults, EightPerAddress_SixtyFourTogether_ThenTheOldestOfTheAddressHoldingMostMakesWay)
{
    AddTrustedClient("ClientInfo1", "127.0.1.0", 256, "range secret");
    // The counts as they are; their deadline outlasts 65 handshakes on a slow machine.
    ListenWith([](SoapLimits& limits) { limits.unprovenSeconds = 120; });
    std::vector<std::unique_ptr<TlsClient>> flood;
    for (int i = 0; i < 9; ++i) {
        flood.push_back(std::make_unique<TlsClient>(port, TlsClient::Mode::Tls, "127.0.1.1"));
        EXPECT_EQ(i < 8, flood.back()->isConnected()) << i;
    }
    for (int host = 2; host <= 57; ++host) {
        const std::string source = "127.0.1." + std::to_string(host);
        flood.push_back(std::make_unique<TlsClient>(port, TlsClient::Mode::Tls, source.c_str()));
        ASSERT_TRUE(flood.back()->isConnected()) << source;
    }
    TlsClient appliance(port);
    ASSERT_TRUE(appliance.isConnected());
    EXPECT_EQ(200, GetImvInfoOn(appliance));
    EXPECT_TRUE(flood.front()->closedByServer());
    EXPECT_EQ(1u, CountLogged(folder, 1, "Unproven connection from IP 127.0.1.1 closed for one from IP 127.0.0.1: "
                                          "64 unproven connections are open"));
}

}  // namespace
