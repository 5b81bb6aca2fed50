// Clients that say nothing, say it slowly or open too many connections: each holds at most its
// own thread for a bounded time, the trusted client is still served, and the threads and open
// files come back to where they were.
#include "tests/soap/listener/listener_fixture.h"
#include "tests/soap/loopback_connect.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

namespace {

// A plain TCP connection that the test closes; reads give up after 20 s.
class RawConnection {
public:
    explicit RawConnection(uint16_t port, const char* source = nullptr) : socket(connectToLoopback(port, 20, source)) {}
    ~RawConnection()
    {
        if (socket >= 0)
            close(socket);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool isConnected() const { return socket >= 0; }
    void send(const std::string& bytes) { ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // True when the server closed the connection; false when the read timed out.
    bool closedByServer()
    {
        char byte;
        errno = 0;
        const ssize_t count = recv(socket, &byte, 1, 0);
        return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int socket;
};

// The start of a TLS ClientHello record, cut off.
const std::string kHalfClientHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);

size_t EntriesOf(const char* folder)
{
    size_t count = 0;
    for (auto entry = std::filesystem::directory_iterator(folder); entry != std::filesystem::directory_iterator();
         ++entry)
        ++count;
    return count;
}

size_t Threads() { return EntriesOf("/proc/self/task"); }
size_t OpenFiles() { return EntriesOf("/proc/self/fd"); }

class HostileClients : public ListenerFixture {};

TEST_F(HostileClients, SilentAndHalfHandshakingClients_DoNotHoldOffTheTrustedClient_AndEndAtTheHandshakeLimit)
{
    ListenWith([](SoapLimits& limits) { limits.handshakeSeconds = 3; });
    std::vector<std::unique_ptr<RawConnection>> hostile;
    // Four from each of five addresses, within their caps.
    for (int i = 0; i < 20; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i / 4);
        hostile.push_back(std::make_unique<RawConnection>(port, source.c_str()));
        ASSERT_TRUE(hostile.back()->isConnected());
        if (i % 2 == 1)
            hostile.back()->send(kHalfClientHello);
    }
    // Handshakes one after another on the listener would hold this client off for a minute;
    // its own reads give up after 20 s.
    TlsClient client(port);
    ASSERT_TRUE(client.isConnected());
    EXPECT_EQ(200, GetImvInfoOn(client));
    for (auto& connection : hostile)
        EXPECT_TRUE(connection->closedByServer());
    // Every failed handshake is logged: the first of each address in full, the others in the
    // summary of their address that the stop writes.
    ASSERT_TRUE(Eventually([&] { return CountLogged(folder, 50, "VMDSoapThread::~VMDSoapThread") == 20; }));
    EXPECT_EQ(5u, CountLogged(folder, 1, "soap_ssl_accept failed for verimondServer: "));
    ASSERT_TRUE(StopAndAwaitEnd());
    // The summaries: "... from ADDRESS N more times in S s".
    const std::string kSummary = "soap_ssl_accept failed for verimondServer from 127.0.0.";
    size_t logged = CountLogged(folder, 1, "soap_ssl_accept failed for verimondServer: ");
    for (const LogLine& line : folder.LogLines())
        if (line.level == 1 && line.message.rfind(kSummary, 0) == 0)
            logged += std::stoul(line.message.substr(line.message.find(' ', kSummary.size())));
    EXPECT_EQ(20u, logged);
}

struct StallCase {
    const char* name;
    std::string sent;  // after the handshake; the client then says nothing more
};

void PrintTo(const StallCase& row, std::ostream* out)
{
    *out << row.name;
}

class Stall : public HostileClients, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stall, ConnectionEndsAtTheReceiveLimit)
{
    ListenWith([](SoapLimits& limits) { limits.connectionReceiveSeconds = 1; });
    TlsClient client(port);
    ASSERT_TRUE(client.isConnected());
    if (!GetParam().sent.empty()) {
        ASSERT_TRUE(client.send(GetParam().sent));
    }
    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(Eventually([&] { return folder.Logged(20, "Connection closed: IP=127.0.0.1"); }));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Stall,
    ::testing::Values(StallCase{"NothingAfterTheHandshake", ""}, StallCase{"HalfAHead", "POST /verimond HTTP/1.1\r\nHo"},
                      StallCase{"BodyAnnouncedNotSent",
                                "POST /verimond HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n<SOAP-ENV:Env"},
                      StallCase{"GarbageInsteadOfHttp", std::string(100, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileClients, IdleKeepAliveConnection_EndsAfterTheIdleLimit)
{
    ListenWith([](SoapLimits& limits) { limits.connectionReceiveSeconds = 1; });
    TlsClient client(port);
    ASSERT_EQ(200, GetImvInfoOn(client));
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(HostileClients, RequestTrickledByteByByte_EndsAtTheRequestLimit)
{
    ListenWith([](SoapLimits& limits) {
        limits.connectionReceiveSeconds = 5;
        limits.requestSeconds = 2;
    });
    TlsClient client(port);
    ASSERT_TRUE(client.isConnected());
    const std::string request = AuthorizedPost(envelopeFile("get_imv_info_soap12_with_children.xml"), kApplianceSecret);
    // One byte every 300 ms, well within the receive limit: only the request limit ends it.
    bool ended = false;
    for (size_t i = 0; i < request.size() && i < 60 && !ended; ++i) {
        ended = !client.send(request.substr(i, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ended = ended || folder.Logged(20, "Connection closed: IP=127.0.0.1");
    }
    EXPECT_TRUE(ended);
}

TEST_F(HostileClients, AtTheThreadBound_ANewConnectionIsClosedAtOnce_AndTheHeldOnesAreServed)
{
    ListenWith([](SoapLimits& limits) { limits.connectionThreads = 3; });
    {
        std::vector<std::unique_ptr<TlsClient>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<TlsClient>(port));
            ASSERT_TRUE(held.back()->isConnected());
        }
        for (int i = 0; i < 3; ++i) {
            TlsClient refused(port);
            EXPECT_FALSE(refused.isConnected());
        }
        EXPECT_EQ(1u, CountLogged(folder, 1, "Connection from IP 127.0.0.1 closed: 3 connection threads are running"));
        for (auto& client : held)
            EXPECT_EQ(200, GetImvInfoOn(*client));
    }
    // Once the held connections' threads have ended, new connections are served again.
    EXPECT_TRUE(Eventually([&] {
        TlsClient later(port);
        return later.isConnected() && GetImvInfoOn(later) == 200;
    }));
    size_t summaries = 0;
    for (const LogLine& line : folder.LogLines())
        summaries += line.level == 1 &&
                     line.message.find(" connections were closed while the connection threads were at their bound") !=
                         std::string::npos;
    EXPECT_EQ(1u, summaries);
}

TEST_F(HostileClients, AfterManyIdleConnections_ThreadsAndOpenFilesReturnToWhereTheyWere)
{
    ListenWith([](SoapLimits& limits) {
        limits.connectionReceiveSeconds = 1;
        limits.connectionThreads = 20;
    });
    const size_t threadsBefore = Threads();
    const size_t filesBefore = OpenFiles();
    {
        std::vector<std::unique_ptr<TlsClient>> idle;
        for (int i = 0; i < 30; ++i)
            idle.push_back(std::make_unique<TlsClient>(port));
        for (auto& client : idle)
            client->closedByServer();
    }
    // Each connection ends at its 1 s limit plus the runtime's wait for the close notice.
    EXPECT_TRUE(Eventually([&] { return Threads() == threadsBefore && OpenFiles() == filesBefore; }))
        << Threads() << " threads (" << threadsBefore << " before), " << OpenFiles() << " open files ("
        << filesBefore << " before)";
    TlsClient client(port);
    EXPECT_EQ(200, GetImvInfoOn(client));
}

TEST_F(HostileClients, PipelinedRequestsInOneTlsRecord_AreEachAnswered)
{
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));
    TlsClient client(port);
    const std::string request = AuthorizedPost(envelopeFile("get_imv_info_soap12_with_children.xml"), kApplianceSecret);
    ASSERT_TRUE(client.send(request + request + request));
    for (int answer = 1; answer <= 3; ++answer)
        EXPECT_EQ(200, firstAnswer(client.readAnswer()).status) << "answer " << answer;
}

}  // namespace
