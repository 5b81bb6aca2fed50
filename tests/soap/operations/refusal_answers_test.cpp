// How refusals reach the client: a refusal ends its connection, and a client still sending its
// body reads the answer before the connection closes, for as long as its body keeps coming; a
// challenged client retries on a new connection; a head without end is refused once past its
// bound; faults come in the request's SOAP version and form.
#include "soap/soap_limits.h"
#include "tests/soap/operations/raw_requests.h"
#include "tests/soap/operations/service_fixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

const std::string kGetImvInfo = requestEnvelope("<ns:GetImvInfo/>");

class RefusalAnswers : public StartedService {};

bool KeepsConnection(const HttpAnswer& answer)
{
    return answer.head.find("\r\nConnection: keep-alive") != std::string::npos;
}

struct LargeBodyCase {
    const char* name;
    std::string head;  // of a 4 MB request, refused from it
    int status;
};

void PrintTo(const LargeBodyCase& row, std::ostream* out)
{
    *out << row.name;
}

class LargeBody : public RefusalAnswers, public ::testing::WithParamInterface<LargeBodyCase> {};

// The client writes all of its body before it reads: a close with its bytes unread would reset the
// connection and take the answer with it.
TEST_P(LargeBody, ClientStillSending_ReadsTheAnswer_ThenTheConnectionCloses)
{
    const std::string body = PaddedEnvelope(4 << 20);
    LoopbackConnection connection(service.port());
    const HttpAnswer answer = firstAnswer(connection.exchange(GetParam().head + body));
    EXPECT_EQ(GetParam().status, answer.status) << answer.head;
    EXPECT_NE(std::string::npos, answer.head.find("\r\nConnection: close")) << answer.head;
    EXPECT_TRUE(connection.closedByServer());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, LargeBody,
    ::testing::Values(LargeBodyCase{"WrongSecret", PostHead((4 << 20) + kGetImvInfo.size(), Credentials("wrong")), 401},
                      LargeBodyCase{"NoCredentials", PostHead((4 << 20) + kGetImvInfo.size()), 401},
                      LargeBodyCase{"OverTheSizeBound", PostHead(200u << 20, Credentials("appliance secret")), 413}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RefusalAnswers, Challenge_EndsTheConnection_AndTheRetryOnANewOneIsServed)
{
    const std::string body = PaddedEnvelope(50 << 10);
    LoopbackConnection connection(service.port());
    const HttpAnswer challenge = firstAnswer(connection.exchange(PostHead(body.size()) + body));
    ASSERT_EQ(401, challenge.status);
    EXPECT_FALSE(KeepsConnection(challenge)) << challenge.head;
    EXPECT_TRUE(connection.closedByServer());
    LoopbackConnection retry(service.port());
    EXPECT_EQ(200, firstAnswer(retry.exchange(Authorized(body))).status);
}

TEST_F(RefusalAnswers, RefusedRequestWithAnotherBehindIt_OnlyTheRefusalIsAnswered)
{
    LoopbackConnection connection(service.port());
    const std::string answers = connection.exchange(postOf(kGetImvInfo) + Authorized(kGetImvInfo), 2);
    EXPECT_EQ(401, firstAnswer(answers).status) << answers;
    EXPECT_EQ(std::string::npos, answers.find("HTTP/1.1", 1)) << answers;
    EXPECT_TRUE(connection.closedByServer());
}

// 2 MiB of header lines, 32 times the bound, sent before the client reads: the 431 reaches it.
// The bound itself and one byte past it: listener/default_limits_test.cpp.
TEST_F(RefusalAnswers, HeadWithoutEnd_SentFarPastItsBound_IsRefusedWith431_AndTheClientReadsIt)
{
    std::string lines = PostHead(0, Credentials("appliance secret"));
    lines.resize(lines.size() - 2);
    while (lines.size() < (2u << 20))
        lines += "X-Filler: " + std::string(100, 'f') + "\r\n";
    LoopbackConnection connection(service.port());
    const HttpAnswer answer = firstAnswer(connection.exchange(lines));
    EXPECT_EQ(431, answer.status) << answer.head;
    EXPECT_NE(std::string::npos, answer.envelope.find("HTTP Error: 431 Request Header Fields Too Large"))
        << answer.envelope;
    EXPECT_TRUE(connection.closedByServer());
}

struct FaultFormCase {
    const char* name;
    std::string request;
    int status;
    const char* contentType;
    const char* code;      // the fault code element with its text
    bool encodingStyle;    // the SOAP 1.1 encoding style on the Body
};

void PrintTo(const FaultFormCase& row, std::ostream* out)
{
    *out << row.name;
}

const char* const kEncodingStyle =
    "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";

std::string MustUnderstandEnvelope(SoapVersion version)
{
    const std::string envelope = requestEnvelope("<ns:GetImvInfo/>", version);
    const std::string header = "<SOAP-ENV:Header><ns:Extra SOAP-ENV:mustUnderstand=\"" +
                               std::string(version == SoapVersion::Soap12 ? "true" : "1") +
                               "\">x</ns:Extra></SOAP-ENV:Header>";
    return envelope.substr(0, envelope.find("<SOAP-ENV:Body>")) + header +
           envelope.substr(envelope.find("<SOAP-ENV:Body>"));
}

class FaultForm : public RefusalAnswers, public ::testing::WithParamInterface<FaultFormCase> {};

TEST_P(FaultForm, ComesInTheRequestsVersion)
{
    const FaultFormCase& row = GetParam();
    LoopbackConnection connection(service.port());
    const HttpAnswer answer = firstAnswer(connection.exchange(row.request));
    EXPECT_EQ(row.status, answer.status) << answer.head;
    EXPECT_NE(std::string::npos, answer.head.find(std::string("\r\nContent-Type: ") + row.contentType)) << answer.head;
    EXPECT_NE(std::string::npos, answer.envelope.find(row.code)) << answer.envelope;
    EXPECT_EQ(row.encodingStyle, answer.envelope.find(kEncodingStyle) != std::string::npos) << answer.envelope;
}

const std::string kSoap12Refused = httpPost(requestEnvelope("<ns:GetImvInfo/>", SoapVersion::Soap12),
                                            SoapVersion::Soap12);

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultForm,
    ::testing::Values(
        FaultFormCase{"Refused11", postOf(kGetImvInfo), 401, "text/xml", "<faultcode>SOAP-ENV:Client</faultcode>", true},
        FaultFormCase{"Refused12", kSoap12Refused, 401, "application/soap+xml",
                      "<SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>", false},
        FaultFormCase{"MustUnderstand11",
                      withBasicCredentials(postOf(MustUnderstandEnvelope(SoapVersion::Soap11)), "a", "appliance secret"),
                      500, "text/xml", "<faultcode>SOAP-ENV:MustUnderstand</faultcode>", true},
        FaultFormCase{"MustUnderstand12",
                      withBasicCredentials(postOf(MustUnderstandEnvelope(SoapVersion::Soap12)), "a", "appliance secret"),
                      500, "application/soap+xml", "<SOAP-ENV:Value>SOAP-ENV:MustUnderstand</SOAP-ENV:Value>", false},
        FaultFormCase{"UnknownMethod11",
                      withBasicCredentials(postOf(requestEnvelope("<ns:Other/>")), "a", "appliance secret"), 500,
                      "text/xml", "<faultcode>SOAP-ENV:Client</faultcode>", true},
        FaultFormCase{"UnknownMethod12",
                      withBasicCredentials(postOf(requestEnvelope("<ns:Other/>", SoapVersion::Soap12)), "a",
                                           "appliance secret"),
                      400, "application/soap+xml", "<SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Only faults before any serve routine of the connection carry the encoding style.
TEST_F(RefusalAnswers, FaultAfterAServedRequest_IsWrittenLiterally)
{
    LoopbackConnection connection(service.port());
    const std::string answers =
        connection.exchange(Authorized(kGetImvInfo) + Authorized(requestEnvelope("<ns:Other/>")), 2);
    const size_t second = answers.find("HTTP/1.1", 1);
    ASSERT_NE(std::string::npos, second) << answers;
    const HttpAnswer fault = firstAnswer(answers.substr(second));
    EXPECT_EQ(500, fault.status);
    EXPECT_EQ(std::string::npos, fault.envelope.find("encodingStyle")) << fault.envelope;
}

// Fault texts too write each byte at or above 0x80 as a numeric character reference; an element
// name keeps the bytes it was sent with (here the UTF-8 of U+00E9).
TEST_F(RefusalAnswers, FaultTextBytesAbove0x7F_AreWrittenAsNumericReferences)
{
    const HttpAnswer answer = Request(requestEnvelope("<ns:Caf\xc3\xa9/>"));
    EXPECT_EQ(500, answer.status);
    EXPECT_NE(std::string::npos, answer.envelope.find("Method 'ns:Caf&#195;&#169;' not implemented"))
        << answer.envelope;
}

}  // namespace
