// The listener over HTTPS: bind, accept, TLS handshake, one thread per connection, keep-alive,
// and what it logs; the settings that give no listener, and the failures it logs and survives.
#include "tests/soap/listener/listener_fixture.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Adds nothing to ListenerFixture: each test below sets the certificate and port and starts the
// server itself, so a test can also check a start that binds nothing.
class HttpsListener : public ListenerFixture {};

TEST_F(HttpsListener, GetImvInfo_OverHttpsWithBasicCredentials_IsAnsweredAndTheConnectionLogged)
{
    ConfigurePem(port);
    // Waiting for the bind keeps the client below from connecting before the listener accepts.
    ASSERT_TRUE(StartAndAwaitBind(port));
    {
        // The client lives in this block so that its connection is closed before the log is
        // checked for the connection's end.
        TlsClient client(port);
        ASSERT_TRUE(client.isConnected());
        const HttpAnswer answer = firstAnswer(
            client.exchange(AuthorizedPost(envelopeFile("get_imv_info_soap12_with_children.xml"), kApplianceSecret)));
        EXPECT_EQ(200, answer.status);
        EXPECT_NE(std::string::npos, answer.envelope.find("<nTncResult>0</nTncResult>"));
    }
    // Polled, since the connection's end is logged after the client has already gone.
    EXPECT_TRUE(Eventually([&] { return folder.Logged(20, "Connection closed: IP=127.0.0.1"); }));
    // Exactly one start, one server, one accepted socket and one connection thread for this one
    // connection.
    EXPECT_EQ(1u, CountLogged(folder, 5, "SOAP Server: [Initialization] Starting...."));
    EXPECT_EQ(1u, CountLogged(folder, 50, "VMDSoapServer::VMDSoapServer(0x"));
    EXPECT_EQ(1u, CountLogged(folder, 20, "Socket="));
    EXPECT_EQ(1u, CountLogged(folder, 50, "VMDSoapThread::VMDSoapThread(0x"));
    EXPECT_TRUE(Eventually([&] { return CountLogged(folder, 50, "VMDSoapThread::~VMDSoapThread(0x") == 1; }));
    // Each accepted-socket line must name the client's address.
    for (const LogLine& line : folder.LogLines()) {
        if (line.message.rfind("Socket=", 0) == 0) {
            EXPECT_NE(std::string::npos, line.message.find(" connection from IP 127.0.0.1")) << line.message;
        }
    }
}

TEST_F(HttpsListener, KeepAlive_HundredRequestsOnOneConnectionAreAnswered_ThenTheServerCloses)
{
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));
    TlsClient client(port);
    ASSERT_TRUE(client.isConnected());
    // ASSERT ends the test at the first request that fails, and the streamed number tells which
    // one it was.
    for (int request = 1; request <= 100; ++request)
        ASSERT_EQ(200, GetImvInfoOn(client)) << "request " << request;
    // A single Socket= line below shows that all hundred requests used the same accepted
    // connection.
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(1u, CountLogged(folder, 20, "Socket="));
}

TEST_F(HttpsListener, ConnectionsAreServedAtOnce_EachOnItsOwnThread)
{
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));
    TlsClient first(port);
    TlsClient second(port);
    ASSERT_TRUE(first.isConnected());
    ASSERT_TRUE(second.isConnected());
    // The first stays open and idle while the second is served.
    EXPECT_EQ(200, GetImvInfoOn(second));
    EXPECT_EQ(200, GetImvInfoOn(first));
    // Two thread constructions: one per connection.
    EXPECT_EQ(2u, CountLogged(folder, 50, "VMDSoapThread::VMDSoapThread(0x"));
}

TEST_F(HttpsListener, CertificatePathWithLeadingBlanks_IsUsedWithoutThem)
{
    // A PKCS#12 file with its own password; the two leading blanks must be dropped for the file to
    // be found.
    Configure(port, "  " + testKeyFile("server.p12"), kP12Password);
    ASSERT_TRUE(StartAndAwaitBind(port));
    TlsClient client(port);
    EXPECT_EQ(200, GetImvInfoOn(client));
}

struct NoListenerCase {
    const char* name;
    // The certificate setting as configured; empty or blank means no listener.
    std::string certificate;
    // Configures port 0 instead of the fixture's port.
    bool portZero;
};

void PrintTo(const NoListenerCase& row, std::ostream* out)
{
    *out << row.name;
}

class NoListener : public ListenerFixture, public ::testing::WithParamInterface<NoListenerCase> {};

TEST_P(NoListener, StartSucceedsWithoutListenerAndNothingRunsAtShutdown)
{
    const NoListenerCase& row = GetParam();
    Configure(row.portZero ? 0 : port, row.certificate, kPemPassword);
    // A start without a listener still reports 0, and the server is not running afterwards.
    EXPECT_EQ(0u, StartSoapServer());
    EXPECT_FALSE(IsSoapServerRunning());
    EXPECT_EQ(0u, CountLogged(folder, 5, "SOAP Server: [Initialization] Starting...."));
    // Nothing accepts on the fixture's port, not even in the port-zero case.
    EXPECT_FALSE(TlsClient(port, TlsClient::Mode::PlainTcp).isConnected());
}

INSTANTIATE_TEST_SUITE_P(Settings, NoListener,
                         ::testing::Values(NoListenerCase{"EmptyCertificate", "", false},
                                           NoListenerCase{"BlanksOnlyCertificate", "   ", false},
                                           NoListenerCase{"PortZero", testKeyFile("server_chain.pem"), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpsListener, WrongKeyPassword_LogsTheTlsFaultAndDoesNotBind)
{
    Configure(port, testKeyFile("server_chain.pem"), "wrong");
    ASSERT_EQ(0u, StartSoapServer());
    EXPECT_TRUE(Eventually([&] {
        // The TLS runtime's fault is logged first, then the server's own line naming the key file.
        return folder.Logged(1, "soap_ssl_server_context failed for verimondServer: Fault: \"SSL error\" Detail: "
                                "\"Can't read key file\"");
    }));
    EXPECT_TRUE(Eventually([&] {
        return CountLogged(folder, 1, "Key file \"" + testKeyFile("server_chain.pem") + "\" not usable: ") == 1;
    }));
    EXPECT_EQ(0u, BindsOn(port));
    EXPECT_FALSE(TlsClient(port, TlsClient::Mode::PlainTcp).isConnected());
}

TEST_F(HttpsListener, PortTakenByAnotherProgram_LogsTheBindFaultAndTheStartSucceeds)
{
    // Keeps the port bound for the whole test, so the server's bind fails.
    const TakenLoopbackPort taken(port);
    ASSERT_TRUE(taken.isTaken());
    ConfigurePem(port);

    EXPECT_EQ(0u, StartSoapServer());
    EXPECT_TRUE(Eventually([&] { return CountLogged(folder, 1, "soap_bind failed for verimondServer: Fault: \"") == 1; }));
    EXPECT_TRUE(Eventually([&] {
        return folder.Logged(1, "Cannot listen on port " + std::to_string(port) + ": Address already in use");
    }));
    EXPECT_EQ(0u, BindsOn(port));
}

TEST_F(HttpsListener, PortAbove65535_IsRefusedNotTruncated)
{
    // With port 5000 this is 70536; keeping only its low 16 bits would give 5000 again, which is
    // why the check below connects to the fixture's port.
    const uint32_t tooLarge = 65536u + port;
    ConfigurePem(tooLarge);
    EXPECT_EQ(0u, StartSoapServer());
    EXPECT_TRUE(Eventually([&] {
        return folder.Logged(
            1, "soap_bind failed for verimondServer: SecureSoapPort " + std::to_string(tooLarge) + " is above 65535");
    }));
    EXPECT_FALSE(TlsClient(port, TlsClient::Mode::PlainTcp).isConnected());
}

TEST_F(HttpsListener, FailedTlsHandshake_IsLoggedAndTheNextConnectionIsServed)
{
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));
    {
        TlsClient plain(port, TlsClient::Mode::PlainTcp);
        ASSERT_TRUE(plain.isConnected());
        // Plain text gets no HTTP answer, only the end of the connection.
        EXPECT_TRUE(plain.exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n").empty());
    }
    TlsClient client(port);
    // The failed handshake must not stop the listener from serving the next client.
    EXPECT_EQ(200, GetImvInfoOn(client));
    EXPECT_TRUE(Eventually(
        [&] { return CountLogged(folder, 1, "soap_ssl_accept failed for verimondServer: Fault: \"") == 1; }));
}

TEST_F(HttpsListener, SilentClientInItsTlsHandshake_IsDroppedAfterTheHandshakeLimit_AndTheNextIsServed)
{
    SoapLimits limits;
    limits.handshakeSeconds = 2;
    // The limit is set before the configuration and start; the two-second handshake limit drops
    // the silent client.
    SetSoapLimits(limits);
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));
    // Sends nothing and never closes: only the limit ends the listener's handshake with it.
    TlsClient silent(port, TlsClient::Mode::PlainTcp);
    ASSERT_TRUE(silent.isConnected());
    // Served while the silent connection's handshake is still pending.
    TlsClient client(port);
    EXPECT_EQ(200, GetImvInfoOn(client));
    EXPECT_TRUE(silent.closedByServer());
    EXPECT_TRUE(Eventually(
        [&] { return CountLogged(folder, 1, "soap_ssl_accept failed for verimondServer: Fault: \"") == 1; }));
}

}  // namespace
