// Stopping the server with connections in every phase: one inside its TLS handshake,
// connections idle before and after their first request. Every thread ends, nothing is logged
// for the interrupted handshake, and the server is released once all have ended.
#include "tests/soap/listener/listener_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

class StopServer : public ListenerFixture {};

// The sockets this process holds open.
size_t OpenSockets()
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0)
            ++count;
    }
    return count;
}

TEST_F(StopServer, ConnectionsInEveryPhase_AllThreadsEndAndTheServerIsReleased)
{
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));
    TlsClient served(port);
    ASSERT_EQ(200, GetImvInfoOn(served));
    TlsClient idle(port);
    ASSERT_TRUE(idle.isConnected());
    // Sends no TLS hello: its connection thread waits inside the handshake.
    TlsClient handshaking(port, TlsClient::Mode::PlainTcp);
    ASSERT_TRUE(handshaking.isConnected());
    ASSERT_TRUE(Eventually([&] { return CountLogged(folder, 20, "Socket=") == 3; }));

    EXPECT_EQ(0u, StopSoapServer());
    EXPECT_TRUE(Eventually([] { return !IsSoapServerRunning(); }));

    EXPECT_TRUE(served.closedByServer());
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_TRUE(handshaking.closedByServer());
    EXPECT_EQ(3u, CountLogged(folder, 50, "VMDSoapThread::~VMDSoapThread(0x"));
    EXPECT_EQ(1u, CountLogged(folder, 50, "VMDSoapServer::~VMDSoapServer(0x"));
    EXPECT_EQ(0u, CountLogged(folder, 1, "soap_ssl_accept failed"));
    EXPECT_EQ(0u, CountLogged(folder, 1, "FATAL: soap_accept failed"));
}

TEST_F(StopServer, ConnectionsThatEndInEveryWay_LeaveNoSocketOpen)
{
    // The second port is kept before counting: its kept socket stays open.
    const uint16_t newPort = FreeLoopbackPort();
    const size_t before = OpenSockets();
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));
    {
        TlsClient served(port);
        ASSERT_EQ(200, GetImvInfoOn(served));
        TlsClient refused(port);
        EXPECT_EQ(401, firstAnswer(refused.exchange(AuthorizedPost(
                           envelopeFile("get_imv_info_soap12_with_children.xml"), "wrong")))
                           .status);
        TlsClient garbage(port, TlsClient::Mode::PlainTcp);
        ASSERT_TRUE(garbage.isConnected());
        garbage.exchange("GET / HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(Eventually([&] { return CountLogged(folder, 1, "soap_ssl_accept failed") == 1; }));
        std::optional<TlsClient> idle(std::in_place, port);
        ASSERT_TRUE(idle->isConnected());
        // A new port replaces the server with its open connections.
        ConfigurePem(newPort);
        EXPECT_EQ(0u, ReconfigureSoapServer());
        ASSERT_TRUE(Eventually([&] { return BindsOn(newPort) == 1; }));
        TlsClient later(newPort);
        ASSERT_EQ(200, GetImvInfoOn(later));
    }
    EXPECT_TRUE(StopAndAwaitEnd());
    EXPECT_EQ(before, OpenSockets());
}

TEST_F(StopServer, WhileTheLastConnectionIsInItsHandshake_NothingIsLoggedForIt)
{
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));
    TlsClient handshaking(port, TlsClient::Mode::PlainTcp);
    ASSERT_TRUE(Eventually([&] { return CountLogged(folder, 20, "Socket=") == 1; }));
    StopSoapServer();
    EXPECT_TRUE(handshaking.closedByServer());
    EXPECT_TRUE(Eventually([] { return !IsSoapServerRunning(); }));
    EXPECT_EQ(0u, CountLogged(folder, 1, ""));
}

TEST_F(StopServer, RunningCheck_TracesEachPollUntilTheLastConnectionEnds)
{
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));
    TlsClient idle(port);
    ASSERT_EQ(200, GetImvInfoOn(idle));
    StopSoapServer();
    EXPECT_TRUE(idle.closedByServer());
    size_t polls = 0;
    for (; IsSoapServerRunning() && polls < 2000; ++polls)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(IsSoapServerRunning());
    EXPECT_EQ(polls, CountLogged(folder, 10, "- VMDSoapServer_Running -"));
    EXPECT_EQ(1u, CountLogged(folder, 50, "VMDSoapServer::~VMDSoapServer(0x"));
}

TEST_F(StopServer, NewConnectionAfterStop_IsRefused)
{
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));
    StopSoapServer();
    EXPECT_TRUE(Eventually([] { return !IsSoapServerRunning(); }));
    EXPECT_FALSE(TlsClient(port).isConnected());
}

}  // namespace
