// What a connection checks while it reads a request: the client check on the HTTP head before
// any of the body, the bound on a request's size (inflated too) and on an element's attributes,
// and the answers to what is no request of the service, in the service's own texts.
#include "soap/soap_limits.h"
#include "tests/soap/operations/raw_requests.h"
#include "tests/soap/operations/response_text.h"
#include "tests/soap/operations/service_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

namespace {

// The GetImvInfo envelope with no HTTP head; tests wrap it with PostHead or Authorized, or send it
// bare to see a request without a head refused.
const std::string kGetImvInfo = requestEnvelope("<ns:GetImvInfo/>");
// The fixture's appliance secret.
constexpr const char* kTrustedSecret = "appliance secret";

// Every test here runs against a service whose engine is started. StartedService puts the size
// limits back to their defaults after each test, so OverLimit's lowered bound does not reach later
// tests.
class RequestGuard : public StartedService {
protected:
    // Counts the log lines of level 1 whose message starts with the refusal text. rfind with
    // position 0 matches only at the start, and the bool adds 0 or 1 to the count. Tests compare
    // the result with the refusals they caused on their own connections.
    size_t RefusalLines() const
    {
        size_t count = 0;
        for (const LogLine& line : folder.LogLines())
            count += line.level == 1 && line.message.rfind("Client authentication failed for ", 0) == 0;
        return count;
    }
};

// One refused request: the address to connect from, the secret to send, and whether the partial
// body is gzip-compressed. The name becomes the test's suffix.
struct RefusedBodyCase {
    const char* name;
    const char* source;
    const char* secret;  // null: no credentials
    bool gzip;
};

// Lets gtest print only the case name when a test fails, instead of the raw fields.
void PrintTo(const RefusedBodyCase& row, std::ostream* out)
{
    *out << row.name;
}

class RefusedBody : public RequestGuard, public ::testing::WithParamInterface<RefusedBodyCase> {};

// A body announced at 1.5 GB of which only the first 64 KB are sent: the 401 comes back before
// the rest, so the server read none of the body it would have had to parse.
TEST_P(RefusedBody, Gets401AsSoonAsTheHeadIsRead)
{
    const RefusedBodyCase& row = GetParam();
    // With no secret the head carries no Authorization header at all, which is not the same as a
    // wrong secret.
    const std::string credentials = row.secret != nullptr ? Credentials(row.secret) : "";
    const std::string encoding = row.gzip ? "Content-Encoding: gzip\r\n" : "";
    // Gzip compresses a 16 MiB (16777216-byte) padded envelope, so even after truncation the bytes
    // sent are a prefix of a much larger inflated body. Plain uses a 64 KiB (65536-byte) envelope.
    std::string start = row.gzip ? Gzipped(PaddedEnvelope(16 << 20)) : PaddedEnvelope(64 << 10);
    // Caps what is sent at 65536 bytes; a compressed stream shorter than that is kept whole.
    start.resize(std::min<size_t>(start.size(), 64 << 10));

    LoopbackConnection connection(service.port(), row.source);
    ASSERT_TRUE(connection.isConnected());
    // The head announces 1,500,000,000 bytes but at most 65536 follow. The 401 can therefore only
    // arrive if the server answers before the announced body is complete.
    const HttpAnswer answer = firstAnswer(connection.exchange(PostHead(1'500'000'000, credentials + encoding) + start));
    EXPECT_EQ(401, answer.status);
    EXPECT_NE(std::string::npos, answer.head.find("\r\nWWW-Authenticate: Basic realm=\"gSOAP Web Service\""));
    EXPECT_NE(std::string::npos, answer.envelope.find("<faultstring>HTTP Error: 401 Unauthorized</faultstring>"))
        << answer.envelope;
    // A refusal is logged only when credentials were sent: NoCredentials expects 0 lines, and each
    // of the other four cases expects exactly 1.
    EXPECT_EQ(row.secret != nullptr ? 1u : 0u, RefusalLines());
}

// OutsideEveryRange and GzipOutsideEveryRange send the right secret, so only their address gets
// them refused.
INSTANTIATE_TEST_SUITE_P(
    Hosts, RefusedBody,
    ::testing::Values(RefusedBodyCase{"NoCredentials", "127.0.0.1", nullptr, false},
                      RefusedBodyCase{"WrongSecret", "127.0.0.1", "wrong", false},
                      RefusedBodyCase{"OutsideEveryRange", "127.0.0.9", kTrustedSecret, false},
                      RefusedBodyCase{"GzipWrongSecret", "127.0.0.1", "wrong", true},
                      RefusedBodyCase{"GzipOutsideEveryRange", "127.0.0.9", kTrustedSecret, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct OperationCase {
    const char* name;
    std::string body;
};

void PrintTo(const OperationCase& row, std::ostream* out)
{
    *out << row.name;
}

class EveryOperation : public RequestGuard, public ::testing::WithParamInterface<OperationCase> {};

TEST_P(EveryOperation, RefusesAWrongSecretAndAnUntrustedAddress)
{
    // The same POST is reused on three new connections, so only the secret and the source address
    // differ between them.
    const std::string post = postOf(requestEnvelope(GetParam().body));
    {
        LoopbackConnection connection(service.port());
        // From the trusted address, but with a wrong secret.
        EXPECT_EQ(401, firstAnswer(connection.exchange(withBasicCredentials(post, "a", "wrong"))).status);
    }
    {
        LoopbackConnection connection(service.port(), "127.0.0.9");
        EXPECT_EQ(401, firstAnswer(connection.exchange(withBasicCredentials(post, "a", kApplianceSecret))).status);
    }
    LoopbackConnection connection(service.port());
    EXPECT_EQ(200, firstAnswer(connection.exchange(withBasicCredentials(post, "a", kApplianceSecret))).status);
    // One log line for each of the two refused connections; the served request adds none.
    EXPECT_EQ(2u, RefusalLines());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, EveryOperation,
    ::testing::Values(
        OperationCase{"GetImvInfo", "<ns:GetImvInfo/>"},
        OperationCase{"BeginHandshake", "<ns:BeginHandshake><nImvListVersionNumber>0</nImvListVersionNumber>"
                                        "</ns:BeginHandshake>"},
        OperationCase{"ReceiveMessage", "<ns:ReceiveMessage><nConnectionID>77</nConnectionID></ns:ReceiveMessage>"},
        OperationCase{"NotifyConnectionChange", "<ns:NotifyConnectionChange><connectionID>77</connectionID>"
                                                "<newState>0</newState></ns:NotifyConnectionChange>"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OverLimitCase {
    const char* name;
    bool gzip;
};

void PrintTo(const OverLimitCase& row, std::ostream* out)
{
    *out << row.name;
}

class OverLimit : public RequestGuard, public ::testing::WithParamInterface<OverLimitCase> {};

TEST_P(OverLimit, TrustedClientsRequestGetsAFaultAndTheConnectionEnds)
{
    // Lowers the request bound to 256 KiB, 262144 bytes, for this test only; StartedService's
    // TearDown restores the defaults.
    SoapLimits limits;
    limits.requestBytes = 256 << 10;
    SetSoapLimits(limits);
    // The envelope is built from the bound itself and must be refused, while the half-size one
    // below must be served. With gzip the body on the wire is far smaller, so a 413 there shows
    // the bound holds for the inflated size.
    const std::string envelope = PaddedEnvelope(limits.requestBytes);
    const std::string body = GetParam().gzip ? Gzipped(envelope) : envelope;
    const std::string encoding = GetParam().gzip ? "Content-Encoding: gzip\r\n" : "";

    LoopbackConnection connection(service.port());
    // The announced length is the exact size of the body, so the whole request is sent, unlike in
    // RefusedBody.
    const HttpAnswer answer =
        firstAnswer(connection.exchange(PostHead(body.size(), Credentials(kApplianceSecret) + encoding) + body));
    EXPECT_EQ(413, answer.status) << answer.head;
    EXPECT_NE(std::string::npos, answer.envelope.find("<faultstring>")) << answer.envelope;

    // Below the bound the same request is served.
    LoopbackConnection next(service.port());
    // Half the bound, 131072, sent plain with the appliance's credentials.
    EXPECT_EQ(200, firstAnswer(next.exchange(Authorized(PaddedEnvelope(limits.requestBytes / 2)))).status);
}

INSTANTIATE_TEST_SUITE_P(Encodings, OverLimit,
                         ::testing::Values(OverLimitCase{"Plain", false}, OverLimitCase{"Gzip", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestGuard, ManyAttributesOnOneElement_AreRefusedWithAFault)
{
    // With values, and without: the runtime takes a name alone as an attribute too.
    for (const char* value : {"=\"x\"", ""}) {
        // Labels failures with the value form being tried; the second pass is the empty one.
        SCOPED_TRACE(value);
        std::string attributes;
        // 20000 names, " a0=\"x\"" up to " a19999=\"x\"" in the first pass. Each pass is answered
        // with status 500 and a closed connection.
        for (int i = 0; i < 20000; ++i)
            attributes += " a" + std::to_string(i) + value;
        LoopbackConnection connection(service.port());
        const HttpAnswer answer =
            firstAnswer(connection.exchange(Authorized(requestEnvelope("<ns:GetImvInfo" + attributes + "/>"))));
        EXPECT_EQ(500, answer.status);
        EXPECT_TRUE(connection.closedByServer());
    }

    // Attributes up to the bound, quoted '=' and '>' included, are read as before.
    std::string attributes;
    // Exactly the default number of attributes, since this test leaves the limits as they are.
    // Even indexes give a double-quoted value with spaces around '=', and odd ones a single-quoted
    // '>'. For i = 0 that is " a0 = \"=>\"", for i = 1 " a1='>'", so neither sign inside a value
    // may end the tag or start an attribute.
    for (uint32_t i = 0; i < SoapLimits{}.elementAttributes; ++i)
        attributes += " a" + std::to_string(i) + (i % 2 == 0 ? " = \"=>\"" : "='>'");
    LoopbackConnection next(service.port());
    EXPECT_EQ(200, firstAnswer(next.exchange(Authorized(requestEnvelope("<ns:GetImvInfo" + attributes + "/>"))))
                       .status);
}

// What comes without an HTTP head would be parsed whole before any client check: it is refused
// with status 400 at its first bytes, from a trusted address too.
TEST_F(RequestGuard, RequestsWithoutAnHttpHead_AreRefusedWithStatus400)
{
    // The plain envelope and its gzip form, each sent alone with no HTTP head.
    for (const std::string& request : {kGetImvInfo, Gzipped(kGetImvInfo)}) {
        LoopbackConnection connection(service.port());
        const HttpAnswer answer = firstAnswer(connection.exchange(request));
        EXPECT_EQ(400, answer.status) << answer.head;
        EXPECT_TRUE(connection.closedByServer());
    }
}

// "100 Continue" asks a client for its body: only one that passed the client check gets it.
TEST_F(RequestGuard, ExpectContinue_IsAnsweredOnlyAfterTheClientCheck)
{
    const std::string kExpect = "Expect: 100-continue\r\n";
    LoopbackConnection refused(service.port());
    // Only the head is sent, with a wrong secret. The answer is the 401, not an interim 100, so no
    // body is asked for.
    const HttpAnswer refusal =
        firstAnswer(refused.exchange(PostHead(kGetImvInfo.size(), Credentials("wrong") + kExpect)));
    EXPECT_EQ(401, refusal.status) << refusal.head;

    LoopbackConnection trusted(service.port());
    const std::string answers =
        trusted.exchange(PostHead(kGetImvInfo.size(), Credentials(kTrustedSecret) + kExpect) + kGetImvInfo, 2);
    EXPECT_EQ(100, firstAnswer(answers).status) << answers;
    // Searching from position 1 skips the first status line at position 0 and lands on the start
    // of the second answer.
    const size_t second = answers.find("HTTP/1.1", 1);
    ASSERT_NE(std::string::npos, second) << answers;
    EXPECT_EQ(200, firstAnswer(answers.substr(second)).status);
}

// A GET with a body announced is answered without reading it.
TEST_F(RequestGuard, HttpGetAnnouncingABody_IsAnsweredBeforeTheBody)
{
    // The request comes from an untrusted address, yet the answer is the GET fault with status
    // 500, not a 401. The 1048576 bytes announced are never sent.
    LoopbackConnection connection(service.port(), "127.0.0.9");
    const HttpAnswer answer = firstAnswer(
        connection.exchange("GET /verimond HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1048576\r\n\r\n"));
    EXPECT_EQ(500, answer.status) << answer.head;
    EXPECT_NE(std::string::npos, answer.envelope.find("HTTP GET method not implemented")) << answer.envelope;
}

// The runtime drops what follows a chunked body, so the answer to a chunked request closes the
// connection and the client sends the rest again, instead of waiting for answers that never come.
TEST_F(RequestGuard, ChunkedRequestWithAnotherBehindIt_IsAnsweredAndTheConnectionCloses)
{
    const std::string head = "POST /verimond HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml; charset=utf-8\r\n" +
                             Credentials(kTrustedSecret) + "Transfer-Encoding: chunked\r\n\r\n";
    char size[16];
    // The chunk size line in hexadecimal: an envelope of 300 bytes gives "12c\r\n".
    std::snprintf(size, sizeof size, "%zx\r\n", kGetImvInfo.size());
    // One chunk holding the whole envelope, then the zero-size last chunk and the empty trailer.
    const std::string chunked = head + size + kGetImvInfo + "\r\n0\r\n\r\n";
    LoopbackConnection connection(service.port());
    // A second complete request follows the chunked one in the same write; only the first is
    // answered before the server closes.
    const HttpAnswer answer = firstAnswer(connection.exchange(chunked + Authorized(kGetImvInfo)));
    EXPECT_EQ(200, answer.status);
    EXPECT_NE(std::string::npos, answer.head.find("\r\nConnection: close")) << answer.head;
    EXPECT_TRUE(connection.closedByServer());
}

struct NoEnvelopeCase {
    const char* name;
    std::string body;
};

void PrintTo(const NoEnvelopeCase& row, std::ostream* out)
{
    *out << row.name;
}

class NoEnvelope : public RequestGuard, public ::testing::WithParamInterface<NoEnvelopeCase> {};

TEST_P(NoEnvelope, GetsTheVersionMismatchFaultAndTheConnectionCloses)
{
    const std::string& body = GetParam().body;
    LoopbackConnection connection(service.port());
    // PostHead gets no extra headers here; withBasicCredentials adds the appliance's Authorization
    // afterwards.
    const HttpAnswer answer = firstAnswer(connection.exchange(withBasicCredentials(
        PostHead(body.size()) + body, "appliance", kApplianceSecret)));
    EXPECT_EQ(500, answer.status) << answer.head;
    EXPECT_NE(std::string::npos, answer.envelope.find("VersionMismatch")) << answer.envelope;
    EXPECT_NE(std::string::npos, answer.envelope.find("SOAP version mismatch or invalid SOAP message"))
        << answer.envelope;
    EXPECT_TRUE(connection.closedByServer());
}

// ForeignElement is well-formed XML whose root is not an envelope; PlainText is not XML at all.
INSTANTIATE_TEST_SUITE_P(Bodies, NoEnvelope,
                         ::testing::Values(NoEnvelopeCase{"ForeignElement", "<foo/>"},
                                           NoEnvelopeCase{"PlainText", "hello"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestGuard, PipelinedRequests_AreEachAnsweredInOrder)
{
    const std::string first = Authorized(kGetImvInfo);
    const std::string other = Authorized(requestEnvelope("<ns:ReceiveMessage><nConnectionID>77</nConnectionID>"
                                                         "</ns:ReceiveMessage>"));
    LoopbackConnection connection(service.port());
    // All three requests go in one write, and three answers are awaited.
    const std::string answers = connection.exchange(first + other + first, 3);
    const size_t second = answers.find("HTTP/1.1", 1);
    // The third status line is searched for only after the second, so the answers are split in the
    // order they arrived.
    const size_t third = answers.find("HTTP/1.1", second + 1);
    ASSERT_NE(std::string::npos, third) << answers;
    EXPECT_EQ(200, firstAnswer(answers).status);
    // The middle answer must be ReceiveMessage's. No handshake ever opened connection 77, so the
    // service answers with nTncResult 6, which neither GetImvInfo answer carries.
    EXPECT_NE(std::string::npos, answers.substr(second, third - second).find("<nTncResult>6</nTncResult>"));
    EXPECT_EQ(200, firstAnswer(answers.substr(third)).status);
}

TEST_F(RequestGuard, HttpGet_GetsTheFaultWithStatus500)
{
    LoopbackConnection connection(service.port());
    // A GET with no body; unlike the earlier GET test, this one also expects the server to close.
    const HttpAnswer answer = firstAnswer(connection.exchange("GET /verimond HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    EXPECT_EQ(500, answer.status) << answer.head;
    EXPECT_NE(std::string::npos, answer.envelope.find("HTTP GET method not implemented")) << answer.envelope;
    EXPECT_TRUE(connection.closedByServer());
}

TEST_F(RequestGuard, MustUnderstandHeaderEntry_GetsTheServicesText)
{
    // A valid GetImvInfo body behind a Header entry marked mustUnderstand="1" that the service
    // does not handle; that entry alone makes the request fail.
    const std::string envelope =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " xmlns:ns=\"urn:malvory-kmq-verimond\"><SOAP-ENV:Header><ns:Extra SOAP-ENV:mustUnderstand=\"1\">x"
        "</ns:Extra></SOAP-ENV:Header><SOAP-ENV:Body><ns:GetImvInfo/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const HttpAnswer answer = Request(envelope);
    EXPECT_EQ(500, answer.status);
    EXPECT_NE(std::string::npos, answer.envelope.find("MustUnderstand")) << answer.envelope;
    EXPECT_NE(std::string::npos,
              answer.envelope.find("The data in element 'ns:Extra' must be understood but cannot be handled"))
        << answer.envelope;
}

}  // namespace
