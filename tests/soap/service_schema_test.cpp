/*
 * Checks the service's wire format by serving hand-built requests over serveConnection and
 * comparing the answer's Body with exact XML. Tests set serviceStub's outputs (version, IMV list,
 * result, connection ID, reply) before serving, then read back what the handler recorded
 * (operation, numbers, texts, blobs, calls). The fixture clears serviceStub before each test, so
 * nothing carries over. Parameterized tables cover answers under both SOAP versions, how requests
 * are read, and requests that must fault without a handler call. ClientCall drives a generated
 * client against a served socketpair end so that both sides are checked together.
 */
#include "tests/soap/raw_exchange.h"
#include "tests/soap/service_stub.h"
#include "tests/soap/soap_context.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <ostream>
#include <thread>
#include <type_traits>

// Request numbers are read into this 32-bit type, so 4294967295 is the largest value the tables
// send.
static_assert(std::is_same_v<xsd__ulong, unsigned int> && sizeof(xsd__ulong) == 4, "xsd:ulong is 32 bits wide");

namespace {

using Texts = std::vector<std::optional<std::string>>;
using Blobs = std::vector<std::optional<Bytes>>;

// Points at the caller's bytes without copying, so they must outlive the blob. A null pointer with
// size 0 reaches the handler as an absent blob, as BeginHandshakeRoundTrip shows.
xsd__base64Binary BlobOf(unsigned char* bytes, int size)
{
    xsd__base64Binary blob;
    blob.__ptr = bytes;
    blob.__size = size;
    return blob;
}

// Markers of encoded SOAP that a plain literal answer must not contain. The leading space in "
// id=" matches only the attribute, not a name ending in id.
const char* const kForbiddenOnOutput[] = {"xsi:type", " id=", "href", "arrayType", "SOAP-RPC", "encodingStyle"};

class ServiceSchema : public ::testing::Test {
protected:
    // Each test starts with the stub's outputs at their defaults and no recorded calls.
    void SetUp() override { serviceStub = {}; }

    // One request on one connection; only the first answer is kept.
    static HttpAnswer serve(const std::string& body, SoapVersion version = SoapVersion::Soap11)
    {
        return firstAnswer(serveConnection(httpPost(requestEnvelope(body, version), version)));
    }
};

void ExpectPlainTree(const std::string& envelope)
{
    for (const char* forbidden : kForbiddenOnOutput)
        EXPECT_EQ(envelope.find(forbidden), std::string::npos) << forbidden << " in " << envelope;
}

TEST_F(ServiceSchema, GetImvInfo_ItemsCarryTheirMembersInOrderAsPlainTree)
{
    // The carriage return comes back as &#xD; because a raw CR would be lost to the XML parser's
    // line-end normalization on the reading side.
    serviceStub.version = 7;
    // Field order follows the written elements: state, ID, name, path, description, flags, message
    // types.
    serviceStub.imvs = std::vector<StubImv>{
        {1, 0, "Scanner", "/opt/imv/scan.so", "line\r", 3, {0x1CB701, 5}},
        {2, 1, "Patch", "", "", 0, {}},
        {2, 2, "Firewall", "", "", 0, {}},
    };
    const HttpAnswer answer = serve("<ns:GetImvInfo/>");

    ASSERT_EQ(answer.status, 200);
    // The two IMVs without message types share one 0-byte block: each gets its own empty element.
    EXPECT_EQ(bodyOf(answer.envelope),
              "<ns:GetImvInfoResponse><nTncResult>0</nTncResult><nOutImvListVersionNumber>7</nOutImvListVersionNumber>"
              "<oxaImvInfoArray>"
              "<item><nImvState>1</nImvState><nImvID>0</nImvID><sImvName>Scanner</sImvName>"
              "<sImvPath>/opt/imv/scan.so</sImvPath><sImvDescription>line&#xD;</sImvDescription>"
              "<nImvFlags>3</nImvFlags><aImvMessageTypes><item>1881857</item><item>5</item></aImvMessageTypes></item>"
              "<item><nImvState>2</nImvState><nImvID>1</nImvID><sImvName>Patch</sImvName><sImvPath/>"
              "<sImvDescription/><nImvFlags>0</nImvFlags><aImvMessageTypes></aImvMessageTypes></item>"
              "<item><nImvState>2</nImvState><nImvID>2</nImvID><sImvName>Firewall</sImvName><sImvPath/>"
              "<sImvDescription/><nImvFlags>0</nImvFlags><aImvMessageTypes></aImvMessageTypes></item>"
              "</oxaImvInfoArray></ns:GetImvInfoResponse>");
    ExpectPlainTree(answer.envelope);
}

TEST_F(ServiceSchema, GetImvInfo_WithoutImvArrayHasNoArrayElement)
{
    // With imvs left unset, the answer has no oxaImvInfoArray element at all.
    serviceStub.version = 2;
    const HttpAnswer answer = serve("<ns:GetImvInfo/>");

    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(bodyOf(answer.envelope), "<ns:GetImvInfoResponse><nTncResult>0</nTncResult>"
                                       "<nOutImvListVersionNumber>2</nOutImvListVersionNumber></ns:GetImvInfoResponse>");
}

TEST_F(ServiceSchema, LatinOneBytesOfTextsReadAsTheSameCharactersOnTheOtherSide)
{
    serviceStub.imvs = std::vector<StubImv>{{0, 0, "Caf\xE9", "", "", 0, {}}};
    const HttpAnswer answer = serve("<ns:GetImvInfo/>");

    // Byte 0xE9 leaves as the character U+00E9, written as its numeric character reference.
    EXPECT_NE(answer.envelope.find("<sImvName>Caf&#233;</sImvName>"), std::string::npos) << answer.envelope;
}

// Every byte is one character: the markup characters escaped, the controls and DEL as hex
// references, each byte at or above 0x80 as the decimal reference of its value, never as UTF-8.
TEST_F(ServiceSchema, TextBytesAreWrittenOneCharacterEach)
{
    const struct {
        const char* text;
        const char* written;
    } texts[] = {
        {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
        {"\"quoted\" 'and' tab\tline\n", "\"quoted\" 'and' tab\tline\n"},
        {"\x01\x1F\x7F", "&#x1;&#x1F;&#x7F;"},
        {"\x80\x9F\xA0\xFF", "&#128;&#159;&#160;&#255;"},
        {"\xC3\xA9", "&#195;&#169;"},
    };
    // The fixture resets serviceStub only once per test, so each row resets it itself before
    // serving.
    for (const auto& row : texts) {
        serviceStub = {};
        serviceStub.imvs = std::vector<StubImv>{{0, 0, row.text, "", "", 0, {}}};
        const HttpAnswer answer = serve("<ns:GetImvInfo/>");
        EXPECT_NE(answer.envelope.find(std::string("<sImvName>") + row.written + "</sImvName>"), std::string::npos)
            << row.written << " in " << answer.envelope;
    }
}

TEST_F(ServiceSchema, GetImvInfo_ItemWithoutMessageTypeListHasNoListElement)
{
    // The trailing true marks an item without a message type list, so the item ends right after
    // nImvFlags.
    serviceStub.imvs = std::vector<StubImv>{{1, 0, "Scanner", "", "", 0, {}, true}};
    const HttpAnswer answer = serve("<ns:GetImvInfo/>");

    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.envelope.find("<nImvFlags>0</nImvFlags></item>"), std::string::npos) << answer.envelope;
    EXPECT_EQ(answer.envelope.find("aImvMessageTypes"), std::string::npos) << answer.envelope;
}

// The SOAP 1.2 fault's reason is written as the service's texts are.
TEST_F(ServiceSchema, Soap12FaultReasonBytesAbove0x7F_AreWrittenAsNumericReferences)
{
    // The operation name holds the two UTF-8 bytes of an accented letter, which come back as two
    // references. SOAP 1.2 answers this client fault with HTTP 400, where SOAP 1.1 uses 500 (see
    // ServiceRefusal).
    const HttpAnswer answer = serve("<ns:Caf\xc3\xa9/>", SoapVersion::Soap12);

    EXPECT_EQ(answer.status, 400);
    EXPECT_NE(answer.envelope.find("Method 'ns:Caf&#195;&#169;' not implemented"), std::string::npos)
        << answer.envelope;
    EXPECT_EQ(serviceStub.calls, 0);
}

// A reply of nullopt means the handler gives none, and the element is left out. Empty Bytes still
// write an empty element.
struct ResponseCase {
    const char* name;
    const char* request;
    uint32_t tncResult;
    std::optional<Bytes> reply;
    const char* expectedBody;
};

void PrintTo(const ResponseCase& row, std::ostream* out)
{
    *out << row.name;
}

// Version 3 and connection ID 9 are set by the test body; only BeginHandshake's answer carries the
// ID. Reply bytes are written as base64, so {1, 2, 3} becomes AQID and {0xFF, 0xFE} becomes //4=.
const ResponseCase kResponseCases[] = {
    {"BeginHandshakeWithReply", "<ns:BeginHandshake/>", 0, Bytes{1, 2, 3},
     "<ns:BeginHandshakeResponse><nTncResult>0</nTncResult><nOutImvListVersionNumber>3</nOutImvListVersionNumber>"
     "<nConnectionID>9</nConnectionID><strBinaryVerimondServerResponse>AQID</strBinaryVerimondServerResponse>"
     "</ns:BeginHandshakeResponse>"},
    {"ReceiveMessageFailedLeavesReplyOut", "<ns:ReceiveMessage/>", 6, std::nullopt,
     "<ns:ReceiveMessageResponse><nTncResult>6</nTncResult><nOutImvListVersionNumber>3</nOutImvListVersionNumber>"
     "</ns:ReceiveMessageResponse>"},
    {"NotifyConnectionChangeEmptyReply", "<ns:NotifyConnectionChange/>", 0, Bytes{},
     "<ns:NotifyConnectionChangeResponse><nTncResult>0</nTncResult><nOutImvListVersionNumber>3</nOutImvListVersionNumber>"
     "<strBinaryVerimondServerResponse></strBinaryVerimondServerResponse></ns:NotifyConnectionChangeResponse>"},
    {"LargestResultIsWrittenUnsigned", "<ns:ReceiveMessage/>", 4294967295u, Bytes{0xFF, 0xFE},
     "<ns:ReceiveMessageResponse><nTncResult>4294967295</nTncResult><nOutImvListVersionNumber>3</nOutImvListVersionNumber>"
     "<strBinaryVerimondServerResponse>//4=</strBinaryVerimondServerResponse></ns:ReceiveMessageResponse>"},
};

class ServiceResponse : public ServiceSchema,
                        public ::testing::WithParamInterface<std::tuple<ResponseCase, SoapVersion>> {};

TEST_P(ServiceResponse, MembersInDeclarationOrderUnqualifiedAndUntyped)
{
    // Each row runs once per SOAP version; the Body must be identical under both.
    const auto& [response, version] = GetParam();
    serviceStub.tncResult = response.tncResult;
    serviceStub.version = 3;
    serviceStub.connectionId = 9;
    serviceStub.reply = response.reply;
    const HttpAnswer answer = serve(response.request, version);

    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(bodyOf(answer.envelope), response.expectedBody);
    ExpectPlainTree(answer.envelope);
    const char* envelopeNamespace = version == SoapVersion::Soap12 ? "http://www.w3.org/2003/05/soap-envelope"
                                                                   : "http://schemas.xmlsoap.org/soap/envelope/";
    EXPECT_NE(answer.envelope.find(std::string("xmlns:SOAP-ENV=\"") + envelopeNamespace + "\""), std::string::npos);
    // All these prefixes must be declared in the answer, whatever the version.
    for (const char* prefix : {"xmlns:SOAP-ENC=", "xmlns:xsi=", "xmlns:xsd=", "xmlns:ns=\"urn:malvory-kmq-verimond\""})
        EXPECT_NE(answer.envelope.find(prefix), std::string::npos) << prefix;
}

INSTANTIATE_TEST_SUITE_P(Operations, ServiceResponse,
                         ::testing::Combine(::testing::ValuesIn(kResponseCases),
                                            ::testing::Values(SoapVersion::Soap11, SoapVersion::Soap12)),
                         [](const auto& info) {
                             // The version suffix keeps the two runs of a row apart in test names.
                             return std::string(std::get<0>(info.param).name)
                                 + (std::get<1>(info.param) == SoapVersion::Soap12 ? "_Soap12" : "_Soap11");
                         });

// numbers, texts and blobs are in the order the handler records them for the operation. nullopt
// means not given or given as nil, and an empty element gives the empty text or blob.
struct RequestCase {
    const char* name;
    const char* body;
    const char* operation;
    std::vector<uint32_t> numbers;
    Texts texts;
    Blobs blobs;
};

void PrintTo(const RequestCase& row, std::ostream* out)
{
    *out << row.name;
}

// The reverse-order row shows that members are matched by name, not position. A missing number
// reads 0, and a repeated member keeps its first value 3. An unknown child is skipped with
// everything inside it, so the newState 9 in extra is ignored and 3 is read. Elements after the
// operation are not dispatched, leaving one call.
const RequestCase kRequestCases[] = {
    {"BeginHandshakeInDeclarationOrder",
     "<ns:BeginHandshake><nImvListVersionNumber>5</nImvListVersionNumber><strUserName>alice</strUserName>"
     "<strLanguage>en</strLanguage><strBinaryIMVInfo>AQI=</strBinaryIMVInfo>"
     "<strBinaryMessageBatch>AwQF</strBinaryMessageBatch></ns:BeginHandshake>",
     "BeginHandshake", {5}, {"alice", "en"}, {Bytes{1, 2}, Bytes{3, 4, 5}}},
    {"BeginHandshakeInReverseOrder",
     "<ns:BeginHandshake><strBinaryMessageBatch>AwQF</strBinaryMessageBatch><strBinaryIMVInfo>AQI=</strBinaryIMVInfo>"
     "<strLanguage>en</strLanguage><strUserName>alice</strUserName>"
     "<nImvListVersionNumber>5</nImvListVersionNumber></ns:BeginHandshake>",
     "BeginHandshake", {5}, {"alice", "en"}, {Bytes{1, 2}, Bytes{3, 4, 5}}},
    {"MissingMembersKeepTheirDefaults",
     "<ns:BeginHandshake><strUserName></strUserName><strLanguage xsi:nil=\"true\"/><strBinaryIMVInfo></strBinaryIMVInfo>"
     "</ns:BeginHandshake>",
     "BeginHandshake", {0}, {"", std::nullopt}, {Bytes{}, std::nullopt}},
    {"UnderDefaultServiceNamespace",
     "<BeginHandshake xmlns=\"urn:malvory-kmq-verimond\"><nImvListVersionNumber>1</nImvListVersionNumber>"
     "<strUserName>bob</strUserName></BeginHandshake>",
     "BeginHandshake", {1}, {"bob", std::nullopt}, {std::nullopt, std::nullopt}},
    {"RepeatedMemberTakesFirstValue",
     "<ns:ReceiveMessage><nConnectionID>3</nConnectionID><nConnectionID>4</nConnectionID></ns:ReceiveMessage>",
     "ReceiveMessage", {3}, {}, {std::nullopt}},
    {"UnsignedIntTypeAccepted",
     "<ns:ReceiveMessage><nConnectionID xsi:type=\"xsd:unsignedInt\">4294967295</nConnectionID>"
     "<strBinaryMessage xsi:type=\"xsd:base64Binary\">AA==</strBinaryMessage></ns:ReceiveMessage>",
     "ReceiveMessage", {4294967295u}, {}, {Bytes{0}}},
    {"UnknownChildSkippedWhole",
     "<ns:NotifyConnectionChange><connectionID>2</connectionID><extra><a>1</a><newState>9</newState></extra>"
     "<newState>3</newState><strBinaryPolicyAttributes>AQ==</strBinaryPolicyAttributes></ns:NotifyConnectionChange>",
     "NotifyConnectionChange", {2, 3}, {}, {Bytes{1}}},
    {"GetImvInfoChildrenIgnored",
     "<ns:GetImvInfo><placeholder>1</placeholder><other/></ns:GetImvInfo>",
     "GetImvInfo", {}, {}, {}},
    {"ElementsAfterOperationDropped",
     "<ns:ReceiveMessage><nConnectionID>1</nConnectionID></ns:ReceiveMessage><ns:ReceiveMessage/><trailer/>",
     "ReceiveMessage", {1}, {}, {std::nullopt}},
};

class ServiceRequest : public ServiceSchema, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ServiceRequest, HandlerGetsMembersAsRead)
{
    const RequestCase& request = GetParam();
    const HttpAnswer answer = serve(request.body);

    EXPECT_EQ(answer.status, 200);
    // Exactly one call is required before its recorded inputs are worth comparing.
    ASSERT_EQ(serviceStub.calls, 1);
    EXPECT_EQ(serviceStub.operation, request.operation);
    EXPECT_EQ(serviceStub.numbers, request.numbers);
    EXPECT_EQ(serviceStub.texts, request.texts);
    EXPECT_EQ(serviceStub.blobs, request.blobs);
}

INSTANTIATE_TEST_SUITE_P(Reading, ServiceRequest, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    const char* body;
    const char* faultString;
};

void PrintTo(const RefusedCase& row, std::ostream* out)
{
    *out << row.name;
}

// "12ab" is not a whole number and fails validation. An operation in no namespace is refused,
// while the same name under a default service namespace is accepted (see
// UnderDefaultServiceNamespace).
const RefusedCase kRefusedCases[] = {
    {"UnsignedLongType",
     "<ns:ReceiveMessage><nConnectionID xsi:type=\"xsd:unsignedLong\">4</nConnectionID></ns:ReceiveMessage>",
     "type mismatch xsd:unsignedLong in element 'nConnectionID'"},
    {"DigitsFollowedByLetters", "<ns:ReceiveMessage><nConnectionID>12ab</nConnectionID></ns:ReceiveMessage>",
     "Validation constraint violation"},
    {"BlobOfAnotherType",
     "<ns:ReceiveMessage><strBinaryMessage xsi:type=\"xsd:string\">AA==</strBinaryMessage></ns:ReceiveMessage>",
     "type mismatch xsd:string"},
    {"OperationInNoNamespace", "<BeginHandshake><nImvListVersionNumber>1</nImvListVersionNumber></BeginHandshake>",
     "Method 'BeginHandshake' not implemented: method name or namespace not recognized"},
    {"UnknownOperationInServiceNamespace", "<ns:Handshake/>",
     "Method 'ns:Handshake' not implemented: method name or namespace not recognized"},
};

class ServiceRefusal : public ServiceSchema, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ServiceRefusal, FaultWithoutCallingHandler)
{
    const RefusedCase& refused = GetParam();
    const HttpAnswer answer = serve(refused.body);

    // A refusal is HTTP 500 with a Client fault code, and the handler must not have run.
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.envelope.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos) << answer.envelope;
    EXPECT_NE(answer.envelope.find(refused.faultString), std::string::npos) << answer.envelope;
    EXPECT_EQ(serviceStub.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Reading, ServiceRefusal, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A gSOAP client of the definition whose connection is one end of a socketpair; the other end is
// served as a connection of the server.
class ClientCall : public ServiceSchema {
protected:
    void SetUp() override
    {
        ServiceSchema::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        // The server end gets the same keep-alive serving as serveConnection, so several client
        // calls can share it.
        server = std::thread([socket = ends[0]] {
            SoapContext context = newSoapContext(SOAP_IO_KEEPALIVE);
            context->socket = socket;
            context->recv_timeout = kTimeoutSeconds;
            context->send_timeout = kTimeoutSeconds;
            soap_serve(context.get());
        });
        client->recv_timeout = kTimeoutSeconds;
        client->send_timeout = kTimeoutSeconds;
        // fopen must convert to a plain function pointer, so the lambda cannot capture; it reads
        // the client end through soap->user instead of opening a connection to kEndpoint.
        client->user = &ends[1];
        client->fopen = [](struct soap* soap, const char*, const char*, int) -> SOAP_SOCKET {
            return *static_cast<int*>(soap->user);
        };
    }
    void TearDown() override
    {
        // Closing the client end first ends the server's keep-alive loop. Joining before that
        // would wait out the server's 10-second receive time-out.
        soap_force_closesock(client.get());
        server.join();
    }

    static constexpr int kTimeoutSeconds = 10;
    static constexpr const char* kEndpoint = "http://verimond.test/verimond";
    int ends[2] = {-1, -1};
    std::thread server;
    SoapContext client = newSoapContext();
};

TEST_F(ClientCall, BeginHandshakeRoundTrip)
{
    serviceStub.version = 4;
    serviceStub.connectionId = 12;
    serviceStub.reply = Bytes{9, 8, 7};
    unsigned char info[] = {1, 2};
    const xsd__base64Binary imvInfo = BlobOf(info, 2);
    const xsd__base64Binary batch = BlobOf(nullptr, 0);
    char user[] = "alice";
    ns__BeginHandshakeResponse response;

    // The arguments are version number 3, user "alice", no language, the two-byte IMV info and an
    // empty batch. The null language and empty batch arrive as nullopt.
    ASSERT_EQ(soap_call_ns__BeginHandshake(client.get(), kEndpoint, nullptr, 3, user, nullptr, imvInfo, batch, &response),
              SOAP_OK);
    EXPECT_EQ(serviceStub.numbers, std::vector<uint32_t>{3});
    EXPECT_EQ(serviceStub.texts, (Texts{"alice", std::nullopt}));
    EXPECT_EQ(serviceStub.blobs, (Blobs{Bytes{1, 2}, std::nullopt}));
    EXPECT_EQ(response.nTncResult, 0u);
    EXPECT_EQ(response.nOutImvListVersionNumber, 4u);
    EXPECT_EQ(response.nConnectionID, 12u);
    ASSERT_EQ(response.strBinaryVerimondServerResponse.__size, 3);
    EXPECT_EQ(Bytes(response.strBinaryVerimondServerResponse.__ptr, response.strBinaryVerimondServerResponse.__ptr + 3),
              (Bytes{9, 8, 7}));
}

TEST_F(ClientCall, OneConnectionCarriesEveryOperation)
{
    // Keep-alive on both modes lets the three calls run in turn over the one socket end that fopen
    // returns.
    client->imode |= SOAP_IO_KEEPALIVE;
    client->omode |= SOAP_IO_KEEPALIVE;
    serviceStub.tncResult = 6;
    serviceStub.imvs = std::vector<StubImv>{{1, 0, "Scanner", "/opt/scan.so", "checks", 1, {0x1CB701}}};
    const xsd__base64Binary none = BlobOf(nullptr, 0);

    ns__ReceiveMessageResponse received;
    ASSERT_EQ(soap_call_ns__ReceiveMessage(client.get(), kEndpoint, nullptr, 5, none, &received), SOAP_OK);
    EXPECT_EQ(received.nTncResult, 6u);
    // Result 6 with no reply leaves the response blob pointer null.
    EXPECT_EQ(received.strBinaryVerimondServerResponse.__ptr, nullptr);

    ns__NotifyConnectionChangeResponse notified;
    ASSERT_EQ(soap_call_ns__NotifyConnectionChange(client.get(), kEndpoint, nullptr, 5, 3, none, &notified), SOAP_OK);
    // Recorded numbers accumulate across calls in one test: 5 from ReceiveMessage, then 5 and 3
    // from NotifyConnectionChange.
    EXPECT_EQ(serviceStub.numbers, (std::vector<uint32_t>{5, 5, 3}));

    ns__GetImvInfoResponse info;
    ASSERT_EQ(soap_call_ns__GetImvInfo(client.get(), kEndpoint, nullptr, nullptr, &info), SOAP_OK);
    ASSERT_EQ(info.oxaImvInfoArray.__size, 1);
    const ns__OxaImvInfo& imv = info.oxaImvInfoArray.__ptr[0];
    EXPECT_STREQ(imv.sImvName, "Scanner");
    EXPECT_STREQ(imv.sImvPath, "/opt/scan.so");
    EXPECT_EQ(imv.nImvFlags, 1);
    ASSERT_EQ(imv.aImvMessageTypes.__size, 1);
    EXPECT_EQ(imv.aImvMessageTypes.__ptr[0], 0x1CB701u);
    // Each of the three operations reached the handler once.
    EXPECT_EQ(serviceStub.calls, 3);
}

}  // namespace
