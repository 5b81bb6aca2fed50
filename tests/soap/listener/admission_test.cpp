// Admission by address: connections from outside every trusted range share a small budget of the
// connection threads and each such address has a cap, so that a flood from elsewhere never locks
// the trusted client out. A connection's first request head is due soon after its accept; later
// requests keep the idle limit.
#include "tests/soap/listener/listener_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class Admission : public ListenerFixture {};

size_t LinesContaining(const EngineTestFolder& folder, const std::string& text)
{
    size_t count = 0;
    for (const LogLine& line : folder.LogLines())
        count += line.level == 1 && line.message.find(text) != std::string::npos;
    return count;
}

TEST_F(Admission, FloodFromUntrustedAddresses_TakesOnlyItsBudget_AndTheTrustedClientIsServed)
{
    ListenWith([](SoapTimeouts& limits) {
        limits.connectionThreads = 10;
        limits.untrustedConnections = 4;
        limits.connectionsPerUntrustedAddress = 2;
    });
    // Three connections from each of five hosts outside the trusted 127.0.0.1, held open.
    std::vector<std::unique_ptr<TlsClient>> flood;
    size_t admitted = 0;
    for (int host = 2; host <= 6; ++host) {
        const std::string source = "127.0.0." + std::to_string(host);
        for (int i = 0; i < 3; ++i) {
            flood.push_back(std::make_unique<TlsClient>(port, TlsClient::Mode::Tls, source.c_str()));
            admitted += flood.back()->isConnected();
        }
    }
    EXPECT_EQ(4u, admitted);

    // The other six threads stay for the trusted client.
    std::vector<std::unique_ptr<TlsClient>> trusted;
    for (int i = 0; i < 6; ++i) {
        trusted.push_back(std::make_unique<TlsClient>(port));
        ASSERT_TRUE(trusted.back()->isConnected()) << i;
    }
    for (auto& client : trusted)
        EXPECT_EQ(200, GetImvInfoOn(*client));

    // One line as each run of refusals began: the third connection of 127.0.0.2 met its address's
    // cap, the third of 127.0.0.3 and everything after it the shared budget.
    EXPECT_EQ(1u, LinesContaining(folder, "Connection from IP 127.0.0.2 closed: 2 connections from this address "
                                          "outside the trusted ranges are open"));
    EXPECT_EQ(1u, LinesContaining(folder, "Connection from IP 127.0.0.3 closed: 4 connections from addresses "
                                          "outside the trusted ranges are open"));
    EXPECT_EQ(2u, LinesContaining(folder, " closed: "));
    // 127.0.0.3's first connection ended the first run.
    EXPECT_EQ(1u, LinesContaining(folder, "1 connections from addresses outside the trusted ranges were closed "
                                          "over their budget"));
    // A refused connection writes no line of its own.
    EXPECT_EQ(10u, CountLogged(folder, 20, "Socket="));
}

TEST_F(Admission, ConnectionWithoutAFirstHead_IsClosedAtTheDeadline_WhateverItsReceiveLimit)
{
    ListenWith([](SoapTimeouts& limits) {
        limits.firstHeadSeconds = 1;
        limits.connectionReceiveSeconds = 60;
    });
    // Each would hold its thread for the receive limit; the clients give up reading after 20 s.
    TlsClient silentTcp(port, TlsClient::Mode::PlainTcp, "127.0.0.5");
    TlsClient silentTls(port, TlsClient::Mode::Tls, "127.0.0.6");
    TlsClient halfHead(port, TlsClient::Mode::Tls, "127.0.0.7");
    ASSERT_TRUE(silentTcp.isConnected() && silentTls.isConnected() && halfHead.isConnected());
    ASSERT_TRUE(halfHead.send("POST /verimond HTTP/1.1\r\nHost: x\r\n"));
    EXPECT_TRUE(silentTcp.closedByServer());
    EXPECT_TRUE(silentTls.closedByServer());
    EXPECT_TRUE(halfHead.closedByServer());
}

TEST_F(Admission, AfterItsFirstRequest_AConnectionKeepsTheIdleLimit)
{
    ListenWith([](SoapTimeouts& limits) {
        limits.firstHeadSeconds = 1;
        limits.connectionReceiveSeconds = 60;
    });
    TlsClient client(port);
    ASSERT_EQ(200, GetImvInfoOn(client));
    // Past the first head's deadline, within the idle limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(200, GetImvInfoOn(client));
}

}  // namespace
