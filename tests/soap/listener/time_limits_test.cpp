// The time limits of a connection as the server runs them: the figures it runs with unless a
// test shortens them, the first request's deadline over HTTPS at its figure, each limit shortened
// ending the connection (or answering it) not before the limit and not long after, and what the
// lingering close after a refusal drains before it closes.
#include "tests/soap/listener/listener_fixture.h"
#include "tests/soap/operations/handshake_round.h"
#include "tests/soap/operations/raw_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A limit as a test shortens it, and how much later than it a connection may still end on a
// loaded machine under a sanitizer: less than the limit, so that twice the limit is caught.
constexpr int kShortSeconds = 4;
constexpr double kToleranceSeconds = 3.5;
// The longest wait for a connection to end, past every limit a test sets.
constexpr int kWaitBoundSeconds = 40;

constexpr const char* kSecret = "appliance secret";
// Its policy message makes the answer to a BeginHandshake larger than the socket buffers hold.
constexpr const char* kBulkMode = "types=1cb701 bulk=5000000/1";

double SecondsSince(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

TEST(TimeLimitDefaults, AreTheFiguresTheReadmeGives)
{
    const SoapLimits limits = CurrentSoapLimits();
    struct Figure {
        const char* name;
        int seconds;
        int readme;
    };
    for (const Figure& figure : {Figure{"TLS handshake", limits.handshakeSeconds, 10},
                                 Figure{"from the accept until a request has passed the client check",
                                        limits.unprovenSeconds, 10},
                                 Figure{"receive stall and idle keep-alive", limits.connectionReceiveSeconds, 60},
                                 Figure{"reading one request", limits.requestSeconds, 300},
                                 Figure{"one send", limits.connectionSendSeconds, 300},
                                 Figure{"draining a refused request in all", limits.lingerSeconds, 30},
                                 Figure{"draining a refused request without data", limits.lingerStallSeconds, 5}})
        EXPECT_EQ(figure.readme, figure.seconds) << figure.name;
}

class TimeLimits : public ListenerFixture {
protected:
    void SetUp() override
    {
        imvs.Install("Bulk", kBulkMode);
        ListenerFixture::SetUp();
    }

    // Seconds from `from` until the condition holds, polled every 20 ms with tick run between
    // polls; twice the wait bound when it does not hold within it.
    static double SecondsUntil(Clock::time_point from, const std::function<bool()>& condition,
                               const std::function<void()>& tick = {})
    {
        const auto bound = Clock::now() + std::chrono::seconds(kWaitBoundSeconds);
        while (!condition()) {
            if (Clock::now() > bound)
                return 2.0 * kWaitBoundSeconds;
            if (tick)
                tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return SecondsSince(from);
    }

    // The server's close of a connection from 127.0.0.1, lingering included, logged after the
    // number of closes so far.
    bool ClosedOnServer(size_t before) const { return ClosesLogged() > before; }
    size_t ClosesLogged() const { return CountLogged(folder, 20, "Connection closed: IP=127.0.0.1"); }

    static void ExpectWithinTolerance(double seconds, int limit)
    {
        EXPECT_GE(seconds, limit);
        EXPECT_LT(seconds, limit + kToleranceSeconds);
    }
};

// The first request's deadline at the figure the server runs with: a connection that completes
// its handshake and sends nothing is closed 10 s after its accept, before the receive limit.
TEST_F(TimeLimits, SilentConnection_AtTheDefaultDeadline_IsClosedTenSecondsAfterItsAccept)
{
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));
    const Clock::time_point connecting = Clock::now();
    TlsClient client(port);
    ASSERT_TRUE(client.isConnected());
    ExpectWithinTolerance(SecondsUntil(connecting, [&] { return client.sentWithin(0); }), 10);
}

// When the server's first answer or close reaches the client, or the server logs the close.
enum class Ending { ClientHearsServer, ServerClosed };
// Where a limit counts from, as the client sees it: before it connects, or before it sends.
enum class Since { Connect, Send };

struct ShortLimitCase {
    const char* name;
    int SoapLimits::*limit;
    TlsClient::Mode mode;
    Since since;
    std::string (*sent)();      // after connecting, at once; none when null
    bool answered;              // the client reads the answer to what it sent, a 200
    // Then, over and over, a piece every 100 ms; none when null. What a client sends while its
    // answer is stuck also ends the runtime's wait for its close notice.
    std::string (*trickled)();
    size_t pieceBytes;
    Ending ending;
};

void PrintTo(const ShortLimitCase& row, std::ostream* out)
{
    *out << row.name;
}

std::string HalfClientHello()
{
    return std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
}
std::string HeadStart()
{
    return "POST /verimond HTTP/1.1\r\n";
}
std::string HalfHead()
{
    return "POST /verimond HTTP/1.1\r\nHo";
}
std::string FillerLine()
{
    return "X-Filler: f\r\n";
}
std::string GetImvInfo()
{
    return AuthorizedPost(envelopeFile("get_imv_info_soap12_with_children.xml"), kSecret);
}
std::string BeginHandshake()
{
    return AuthorizedPost(requestEnvelope("<ns:BeginHandshake><nImvListVersionNumber>1</nImvListVersionNumber>" +
                                          Blob("strBinaryIMVInfo", kOneImvOneRule) + "</ns:BeginHandshake>"),
                          kSecret);
}
// A head refused for its credentials that announces far more body than the client then sends.
std::string RefusedHead()
{
    return PostHead(50u << 20, Credentials("wrong"));
}
std::string RefusedHeadWithSomeBody()
{
    return RefusedHead() + std::string(1000, ' ');
}
std::string Spaces()
{
    return std::string(1000, ' ');
}

class ShortLimit : public TimeLimits, public ::testing::WithParamInterface<ShortLimitCase> {};

TEST_P(ShortLimit, EndsTheConnectionNotBeforeTheLimit_AndWithinTheTolerance)
{
    const ShortLimitCase& row = GetParam();
    ListenWith([&](SoapLimits& limits) { limits.*row.limit = kShortSeconds; });
    const size_t closesBefore = ClosesLogged();
    Clock::time_point from = Clock::now();
    TlsClient client(port, row.mode);
    ASSERT_TRUE(client.isConnected());
    if (row.sent != nullptr) {
        if (row.since == Since::Send)
            from = Clock::now();
        ASSERT_TRUE(client.send(row.sent()));
        if (row.answered) {
            ASSERT_EQ(200, firstAnswer(client.readAnswer()).status);
        }
    }
    const std::string trickled = row.trickled != nullptr ? row.trickled() : std::string();
    size_t next = 0;
    Clock::time_point nextPiece = Clock::now();
    const auto tick = [&] {
        if (trickled.empty() || Clock::now() < nextPiece)
            return;
        client.send(trickled.substr(next, row.pieceBytes));
        next = (next + row.pieceBytes) % trickled.size();
        nextPiece += std::chrono::milliseconds(100);
    };
    const auto ended = [&] {
        return row.ending == Ending::ClientHearsServer ? client.sentWithin(0) : ClosedOnServer(closesBefore);
    };
    ExpectWithinTolerance(SecondsUntil(from, ended, tick), kShortSeconds);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ShortLimit,
    ::testing::Values(
        ShortLimitCase{"HandshakeOfAHalfClientHello", &SoapLimits::handshakeSeconds, TlsClient::Mode::PlainTcp,
                       Since::Connect, HalfClientHello, false, nullptr, 0, Ending::ClientHearsServer},
        ShortLimitCase{"FirstRequestOfASilentConnection", &SoapLimits::unprovenSeconds, TlsClient::Mode::Tls,
                       Since::Connect, nullptr, false, nullptr, 0, Ending::ClientHearsServer},
        ShortLimitCase{"FirstRequestOfAnEndlessHead", &SoapLimits::unprovenSeconds, TlsClient::Mode::Tls,
                       Since::Connect, HeadStart, false, FillerLine, 13, Ending::ClientHearsServer},
        ShortLimitCase{"ReceiveStallInAHead", &SoapLimits::connectionReceiveSeconds, TlsClient::Mode::Tls,
                       Since::Send, HalfHead, false, nullptr, 0, Ending::ClientHearsServer},
        ShortLimitCase{"IdleKeepAliveAfterAnAnswer", &SoapLimits::connectionReceiveSeconds, TlsClient::Mode::Tls,
                       Since::Send, GetImvInfo, true, nullptr, 0, Ending::ClientHearsServer},
        ShortLimitCase{"RequestTrickledByteByByte", &SoapLimits::requestSeconds, TlsClient::Mode::Tls,
                       Since::Connect, nullptr, false, GetImvInfo, 1, Ending::ClientHearsServer},
        ShortLimitCase{"SendOfAnAnswerTheClientDoesNotRead", &SoapLimits::connectionSendSeconds,
                       TlsClient::Mode::Tls, Since::Send, BeginHandshake, false, Spaces, 1000, Ending::ServerClosed},
        ShortLimitCase{"DrainOfARefusedRequestStillComing", &SoapLimits::lingerSeconds, TlsClient::Mode::Tls,
                       Since::Send, RefusedHead, false, Spaces, 1000, Ending::ServerClosed},
        ShortLimitCase{"DrainOfARefusedRequestThatStalls", &SoapLimits::lingerStallSeconds, TlsClient::Mode::Tls,
                       Since::Send, RefusedHeadWithSomeBody, false, nullptr, 0, Ending::ServerClosed}),
    [](const auto& info) { return std::string(info.param.name); });

// What a refused request's lingering close drains: the rest of the length it announced, within the
// request bound, and a little for the TLS records and a head behind it; past that it closes.
struct DrainCase {
    const char* name;
    uint64_t requestBytes;  // the request bound; 0 for the server's own
    uint64_t announced;     // by the refused head
    uint64_t sent;          // of the body, without a pause, after the head
    bool drainedWhole;      // what was sent is drained and the close waits for the stall
};

void PrintTo(const DrainCase& row, std::ostream* out)
{
    *out << row.name;
}

constexpr uint64_t kMiB = 1u << 20;
// Past the drain's bound for the TLS records and a head: some bytes more than the request.
constexpr uint64_t kPastTheSlack = 256u << 10;

class Drain : public TimeLimits, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(Drain, ClosesAtTheStallOnceTheBoundIsSent_OrAtOnceWhenMoreComes)
{
    const DrainCase& row = GetParam();
    ListenWith([&](SoapLimits& limits) {
        if (row.requestBytes != 0)
            limits.requestBytes = row.requestBytes;
        limits.lingerStallSeconds = kShortSeconds;
        limits.lingerSeconds = 60;
        limits.unprovenSeconds = 60;
    });
    const size_t closesBefore = ClosesLogged();
    TlsClient client(port);
    ASSERT_TRUE(client.isConnected());
    ASSERT_TRUE(client.send(PostHead(row.announced, Credentials("wrong"))));
    const std::string piece(64u << 10, ' ');
    Clock::time_point lastPiece = Clock::now();
    uint64_t delivered = 0;
    while (delivered < row.sent) {
        lastPiece = Clock::now();
        if (!client.send(piece.substr(0, static_cast<size_t>(std::min<uint64_t>(piece.size(), row.sent - delivered)))))
            break;
        delivered += std::min<uint64_t>(piece.size(), row.sent - delivered);
    }
    const double seconds = SecondsUntil(lastPiece, [&] { return ClosedOnServer(closesBefore); });
    if (row.drainedWhole) {
        EXPECT_EQ(row.sent, delivered) << "the drain closed before the bound";
        ExpectWithinTolerance(seconds, kShortSeconds);
    } else {
        EXPECT_LT(seconds, kShortSeconds) << "the drain went on past its bound, up to the stall";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, Drain,
    ::testing::Values(DrainCase{"RestOfTheAnnouncedLength", 0, 8 * kMiB, 8 * kMiB, true},
                      DrainCase{"PastTheAnnouncedLength", 0, 8 * kMiB, 8 * kMiB + kPastTheSlack, false},
                      DrainCase{"AnnouncedPastTheRequestBound_TheBound", 4 * kMiB, 64 * kMiB, 4 * kMiB, true},
                      DrainCase{"AnnouncedPastTheRequestBound_PastTheBound", 4 * kMiB, 64 * kMiB,
                                4 * kMiB + kPastTheSlack, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
