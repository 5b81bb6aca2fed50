// Admission by what a connection has proven: until a request on it passes the client check, a
// connection holds a place among the unproven ones, which share a part of the connection threads,
// and each address holds only a few of them; when that part is full, a connection from an address
// that holds fewer takes the place of the oldest of an address that holds the most. An unproven
// connection ends at its deadline, whatever it sends; a proven one keeps the idle limit.
#include "tests/soap/listener/listener_fixture.h"
#include "tests/soap/operations/raw_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class Admission : public ListenerFixture {
protected:
    // A silent TLS connection from the address: admitted when it completed its handshake.
    TlsClient& Open(const char* source)
    {
        held.push_back(std::make_unique<TlsClient>(port, TlsClient::Mode::Tls, source));
        return *held.back();
    }

    std::vector<std::unique_ptr<TlsClient>> held;
};

TEST_F(Admission, UnprovenConnectionsOfOneAddress_AreAdmittedUpToTheCap_OneMoreIsClosed)
{
    ListenWith([](SoapLimits& limits) { limits.unprovenPerAddress = 3; });
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Open("127.0.0.2").isConnected()) << i;
    EXPECT_FALSE(Open("127.0.0.2").isConnected());
    EXPECT_TRUE(Open("127.0.0.3").isConnected());
    EXPECT_EQ(1u, CountLogged(folder, 1, "Connection from IP 127.0.0.2 closed: 3 unproven connections from this "
                                          "address are open"));
    EXPECT_EQ(1u, CountLogged(folder, 1, "1 unproven connections were closed over their budget"));
}

TEST_F(Admission, FullUnprovenPart_AnAddressHoldingFewerTakesThePlaceOfTheOldestOfTheOneHoldingMost)
{
    ListenWith([](SoapLimits& limits) {
        limits.unprovenConnections = 4;
        limits.unprovenPerAddress = 3;
    });
    TlsClient& oldest = Open("127.0.0.2");
    TlsClient& second = Open("127.0.0.2");
    Open("127.0.0.2");
    Open("127.0.0.3");
    for (const auto& client : held)
        ASSERT_TRUE(client->isConnected());

    // 127.0.0.4 holds none, 127.0.0.2 the most.
    EXPECT_TRUE(Open("127.0.0.4").isConnected());
    EXPECT_TRUE(oldest.closedByServer());
    // Now 127.0.0.2 holds two, as many as the most: its next one finds no place.
    EXPECT_FALSE(Open("127.0.0.2").isConnected());
    // 127.0.0.3 holds one, fewer.
    EXPECT_TRUE(Open("127.0.0.3").isConnected());
    EXPECT_TRUE(second.closedByServer());
    EXPECT_EQ(1u, CountLogged(folder, 1, "Unproven connection from IP 127.0.0.2 closed for one from IP 127.0.0.4: "
                                          "4 unproven connections are open"));
    EXPECT_EQ(1u, CountLogged(folder, 1, "Connection from IP 127.0.0.2 closed: 4 unproven connections are open"));

    // The appliance proves itself at once; its place among the unproven was another's.
    TlsClient appliance(port);
    ASSERT_TRUE(appliance.isConnected());
    EXPECT_EQ(200, GetImvInfoOn(appliance));
}

// The appliance's own connections fill every thread; a flood that can prove nothing takes none of
// them, and the appliance's next connection, vouched for by those it holds, is admitted at once.
TEST_F(Admission, ProvenConnections_KeepTheirThreads_AndTheirAddressOpensMore)
{
    ListenWith([](SoapLimits& limits) {
        limits.connectionThreads = 8;
        limits.unprovenConnections = 2;
        limits.unprovenPerAddress = 1;
    });
    std::vector<std::unique_ptr<TlsClient>> appliance;
    for (int i = 0; i < 6; ++i) {
        appliance.push_back(std::make_unique<TlsClient>(port));
        ASSERT_EQ(200, GetImvInfoOn(*appliance.back())) << i;
    }
    for (int host = 2; host <= 6; ++host)
        Open(("127.0.0." + std::to_string(host)).c_str());
    for (int i = 0; i < 2; ++i) {
        appliance.push_back(std::make_unique<TlsClient>(port));
        EXPECT_EQ(200, GetImvInfoOn(*appliance.back())) << i;
    }
    for (auto& client : appliance)
        EXPECT_EQ(200, GetImvInfoOn(*client));
}

// Sends the piece every 100 ms, up to that many times: true when the connection ended first.
bool EndsWhileSending(TlsClient& client, const std::string& piece, int pieces)
{
    for (int i = 0; i < pieces; ++i) {
        if (!client.send(piece))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST_F(Admission, UnprovenConnection_IsClosedAtTheDeadline_WhateverItSends)
{
    ListenWith([](SoapLimits& limits) {
        limits.unprovenSeconds = 1;
        limits.connectionReceiveSeconds = 60;
    });
    // Each would hold its thread for the receive limit, or the 30 s of a lingering close; the
    // clients give up reading after 20 s, and sending after 10 s.
    TlsClient silentTcp(port, TlsClient::Mode::PlainTcp, "127.0.0.5");
    TlsClient silentTls(port, TlsClient::Mode::Tls, "127.0.0.6");
    TlsClient halfHead(port, TlsClient::Mode::Tls, "127.0.0.7");
    TlsClient endlessHead(port, TlsClient::Mode::Tls, "127.0.0.8");
    TlsClient refusedStillSending(port, TlsClient::Mode::Tls, "127.0.0.9");
    ASSERT_TRUE(silentTcp.isConnected() && silentTls.isConnected() && halfHead.isConnected() &&
                endlessHead.isConnected() && refusedStillSending.isConnected());
    ASSERT_TRUE(halfHead.send("POST /verimond HTTP/1.1\r\nHost: x\r\n"));
    ASSERT_TRUE(endlessHead.send("POST /verimond HTTP/1.1\r\n"));
    ASSERT_TRUE(refusedStillSending.send(PostHead(10 << 20, Credentials("wrong"))));
    EXPECT_TRUE(EndsWhileSending(endlessHead, "X-Filler: f\r\n", 100));
    EXPECT_TRUE(EndsWhileSending(refusedStillSending, std::string(1000, ' '), 100));
    EXPECT_TRUE(silentTcp.closedByServer());
    EXPECT_TRUE(silentTls.closedByServer());
    EXPECT_TRUE(halfHead.closedByServer());
}

TEST_F(Admission, AfterItsFirstRequest_AConnectionKeepsTheIdleLimit)
{
    ListenWith([](SoapLimits& limits) {
        limits.unprovenSeconds = 1;
        limits.connectionReceiveSeconds = 60;
    });
    TlsClient client(port);
    ASSERT_EQ(200, GetImvInfoOn(client));
    // Past the unproven connection's deadline, within the idle limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(200, GetImvInfoOn(client));
}

}  // namespace
