// Raw request envelopes through the dispatcher, the real handlers and an engine over the test
// plug-ins: what each handler puts into the response, and what it leaves out.
#include "tests/soap/operations/handshake_payloads.h"
#include "tests/soap/operations/handshake_round.h"
#include "tests/soap/operations/response_text.h"
#include "tests/soap/operations/service_fixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// The SOAP 1.2 envelope namespace declaration. Finding it in an answer shows the service answered
// a SOAP 1.2 request in the same version.
const char* const kSoap12Envelope = "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\"";

// Derives from ServiceFixture rather than StartedService, so the engine starts only when a test
// asks for it. The last test depends on this and never starts it.
class ServiceOperations : public ServiceFixture {
protected:
    // Installs the scanner test plug-in, keeps its path for the GetImvInfo listing, then starts
    // the engine. Tests that need an IMV call this before sending any request.
    void StartWithScanner()
    {
        scannerPath = imvs.Install("scanner", kScannerMode);
        ASSERT_EQ(0u, StartEngine());
    }

    // One authorised request whose envelope envelopeFile loads from the named file.
    HttpAnswer RequestFile(const char* name) { return Request(envelopeFile(name)); }

    std::string scannerPath;
};

TEST_F(ServiceOperations, BeginHandshake_Soap12MembersReversedWithUnknownChild_OpensHandshakeAndCarriesReply)
{
    StartWithScanner();
    const HttpAnswer answer = RequestFile("begin_handshake_soap12_reordered.xml");

    ASSERT_EQ(200, answer.status);
    EXPECT_NE(std::string::npos, answer.envelope.find(kSoap12Envelope));
    // The whole response body is compared. Connection 1 is the first handshake opened on a freshly
    // started engine, and the reply member is kAckHelloReply in the Base64 text Base64Encoded
    // writes.
    EXPECT_EQ(bodyOf(answer.envelope),
              "<ns:BeginHandshakeResponse><nTncResult>0</nTncResult>"
              "<nOutImvListVersionNumber>1</nOutImvListVersionNumber><nConnectionID>1</nConnectionID>"
              "<strBinaryVerimondServerResponse>" +
                  Base64Encoded(kAckHelloReply) +
                  "</strBinaryVerimondServerResponse></ns:BeginHandshakeResponse>");
    // Exactly one such line means the scanner received the handshake's batch once.
    EXPECT_EQ(1u, imvs.Count("scanner ReceiveMessage 0 1 1cb701 5"));
}

TEST_F(ServiceOperations, BeginHandshake_EngineRefusal_LeavesReplyAbsent)
{
    StartWithScanner();
    // IMV information naming an IMV the engine does not have.
    const std::string unknownImv = Base64Encoded(FromHex(
        "00000CF3 C000002C 00001CB7 00000CF4 C0000010 00001CB7 00000007 00000CF5 C0000010 00001CB7 0000002A"));
    const HttpAnswer answer = Request(requestEnvelope("<ns:BeginHandshake><strBinaryIMVInfo>" + unknownImv +
                                                      "</strBinaryIMVInfo></ns:BeginHandshake>"));

    // The engine's refusal is reported in the body with status 200, not as a fault.
    ASSERT_EQ(200, answer.status);
    const std::string body = bodyOf(answer.envelope);
    // MemberText tells an absent element (nullopt) from an empty one (""), so this checks that the
    // reply member is left out, not written empty.
    EXPECT_EQ(MemberText(body, "nTncResult"), "6");
    EXPECT_EQ(MemberText(body, "strBinaryVerimondServerResponse"), std::nullopt) << body;
}

// One oversized member: the XML put inside BeginHandshake and the faultstring expected for it.
struct OversizedCase {
    const char* name;
    std::string members;
    const char* fault;
};

void PrintTo(const OversizedCase& row, std::ostream* out)
{
    *out << row.name;
}

class OversizedHandshake : public ServiceOperations, public ::testing::WithParamInterface<OversizedCase> {};

// What a handshake keeps for its life is bounded: a longer member is refused with a fault that
// names it, and no handshake is opened.
TEST_P(OversizedHandshake, IsRefusedWithAFaultNamingTheMember)
{
    StartWithScanner();
    const HttpAnswer answer =
        Request(requestEnvelope("<ns:BeginHandshake>" + GetParam().members + "</ns:BeginHandshake>"));
    EXPECT_EQ(500, answer.status);
    // Only the first 600 characters of the envelope are printed on failure, to keep the output
    // short.
    EXPECT_NE(std::string::npos, answer.envelope.find(GetParam().fault)) << answer.envelope.substr(0, 600);
    EXPECT_TRUE(imvs.CallsOf("scanner", "NotifyConnectionChange").empty());
}

// Each member is one byte over its bound: 4097 characters against 4096, and the Base64 of 1048577
// zero bytes against 1048576. The Base64 text itself is longer than 1048576 characters, and the
// test below serves one of that length, so the bound is on the decoded bytes.
INSTANTIATE_TEST_SUITE_P(
    Members, OversizedHandshake,
    ::testing::Values(
        OversizedCase{"UserName", "<strUserName>" + std::string(4097, 'u') + "</strUserName>",
                      "<faultstring>strUserName is longer than 4096 bytes</faultstring>"},
        OversizedCase{"Language", "<strLanguage>" + std::string(4097, 'l') + "</strLanguage>",
                      "<faultstring>strLanguage is longer than 4096 bytes</faultstring>"},
        OversizedCase{"ImvInformation",
                      "<strBinaryIMVInfo>" + Base64Encoded(Bytes((1 << 20) + 1, 0)) + "</strBinaryIMVInfo>",
                      "<faultstring>strBinaryIMVInfo is longer than 1048576 bytes</faultstring>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both string members at exactly 4096 characters are accepted alongside a valid IMV information
// blob.
TEST_F(ServiceOperations, BeginHandshake_MembersAtTheirBounds_OpenTheHandshake)
{
    StartWithScanner();
    const HttpAnswer answer = Request(requestEnvelope(
        "<ns:BeginHandshake><strUserName>" + std::string(4096, 'u') + "</strUserName><strLanguage>" +
        std::string(4096, 'l') + "</strLanguage>" + Blob("strBinaryIMVInfo", kOneImvOneRule) +
        "</ns:BeginHandshake>"));
    ASSERT_EQ(200, answer.status);
    EXPECT_EQ(MemberText(bodyOf(answer.envelope), "nTncResult"), "0");
}

// The IMV information at its bound of 1 MiB, as one rule's text, opens the handshake; one byte more
// is refused (OversizedHandshake).
TEST_F(ServiceOperations, BeginHandshake_ImvInformationAtItsBound_OpensTheHandshake)
{
    StartWithScanner();
    constexpr size_t kBound = 1 << 20;
    // framing is the size of the information built with a 4-byte rule text, minus those 4 bytes:
    // everything but the text.
    const size_t framing = ImvInformation({{0, {{42, "tttt"}}}}).size() - 4;
    // A text of kBound − framing bytes makes the information framing + (kBound − framing) =
    // 1048576 bytes. The ASSERT below confirms this before anything is sent.
    const Bytes information = ImvInformation({{0, {{42, std::string(kBound - framing, 't')}}}});
    ASSERT_EQ(kBound, information.size());
    const HttpAnswer answer = Request(
        requestEnvelope("<ns:BeginHandshake>" + Blob("strBinaryIMVInfo", information) + "</ns:BeginHandshake>"));
    ASSERT_EQ(200, answer.status) << answer.envelope.substr(0, 600);
    EXPECT_EQ(MemberText(bodyOf(answer.envelope), "nTncResult"), "0");
}

TEST_F(ServiceOperations, ReceiveMessage_UnknownConnection_Result6WithoutReplyElement)
{
    StartWithScanner();
    const HttpAnswer answer = RequestFile("receive_message_unknown_connection.xml");

    // The engine does not open a connection for an unknown ID, so the answer carries result 6 and
    // no reply member.
    ASSERT_EQ(200, answer.status);
    // The engine writes no version for an unknown connection: the default stays.
    EXPECT_EQ(bodyOf(answer.envelope), "<ns:ReceiveMessageResponse><nTncResult>6</nTncResult>"
                                       "<nOutImvListVersionNumber>0</nOutImvListVersionNumber>"
                                       "</ns:ReceiveMessageResponse>");
}

TEST_F(ServiceOperations, ReceiveMessage_UnsignedLongConnectionId_FaultsBeforeTheHandlerRuns)
{
    StartWithScanner();
    // A handshake is opened first, so a connection exists that the second request could have
    // reached.
    const HttpAnswer begun = RequestFile("begin_handshake_soap12_reordered.xml");
    ASSERT_EQ(200, begun.status);

    // The connection ID in this file is refused while the request is read, with a Client fault.
    const HttpAnswer answer = RequestFile("receive_message_unsigned_long.xml");
    EXPECT_EQ(500, answer.status);
    EXPECT_NE(std::string::npos, bodyOf(answer.envelope).find("<faultcode>SOAP-ENV:Client</faultcode>"))
        << answer.envelope;
    // Only the first batch reached the IMV.
    EXPECT_EQ(1u, imvs.CallsOf("scanner", "ReceiveMessage").size());
}

TEST_F(ServiceOperations, EmptyNumericElement_ReadsAsZero)
{
    StartWithScanner();
    ASSERT_EQ(200, RequestFile("begin_handshake_soap12_reordered.xml").status);

    // Each empty form is answered as the same request with 0 written out.
    const struct {
        const char* empty;
        const char* zero;
    } members[] = {
        {"<connectionID></connectionID><newState>2</newState>", "<connectionID>0</connectionID><newState>2</newState>"},
        {"<connectionID/><newState>2</newState>", "<connectionID>0</connectionID><newState>2</newState>"},
        {"<connectionID>1</connectionID><newState></newState>", "<connectionID>1</connectionID><newState>0</newState>"},
    };
    // Sends a NotifyConnectionChange with the given members on a new connection; it captures this
    // to call Request.
    const auto answerTo = [this](const char* member) {
        return Request(requestEnvelope(std::string("<ns:NotifyConnectionChange>") + member +
                                       "</ns:NotifyConnectionChange>"));
    };
    for (const auto& member : members) {
        const HttpAnswer empty = answerTo(member.empty);
        ASSERT_EQ(200, empty.status) << member.empty << "\n" << empty.envelope;
        // Each empty form and its written-out zero are sent in turn, and their two response bodies
        // must be identical.
        EXPECT_EQ(bodyOf(empty.envelope), bodyOf(answerTo(member.zero).envelope)) << member.empty;
    }
}

TEST_F(ServiceOperations, OperationOutsideTheServiceNamespace_UnknownMethodFault)
{
    StartWithScanner();
    const HttpAnswer answer = RequestFile("notify_connection_change_other_namespace.xml");

    EXPECT_EQ(500, answer.status);
    EXPECT_NE(std::string::npos, bodyOf(answer.envelope)
                                     .find("<faultstring>Method 'other:NotifyConnectionChange' not implemented: "
                                           "method name or namespace not recognized</faultstring>"))
        << answer.envelope;
    // The fault comes from the dispatcher, so the scanner never saw the notification.
    EXPECT_TRUE(imvs.CallsOf("scanner", "NotifyConnectionChange").empty());
}

TEST_F(ServiceOperations, NotifyConnectionChange_DeleteWithNestedUnknownChild_ClosesTheHandshake)
{
    StartWithScanner();
    ASSERT_EQ(200, RequestFile("begin_handshake_soap12_reordered.xml").status);

    const HttpAnswer answer = RequestFile("notify_connection_change_delete.xml");
    ASSERT_EQ(200, answer.status);
    // An empty reply is a zero-byte block: an empty element, not an absent one.
    EXPECT_EQ(bodyOf(answer.envelope), "<ns:NotifyConnectionChangeResponse><nTncResult>0</nTncResult>"
                                       "<nOutImvListVersionNumber>1</nOutImvListVersionNumber>"
                                       "<strBinaryVerimondServerResponse></strBinaryVerimondServerResponse>"
                                       "</ns:NotifyConnectionChangeResponse>");
    // The connection is gone: a second DELETE reaches no IMV.
    ASSERT_EQ(200, RequestFile("notify_connection_change_delete.xml").status);
    // Exactly one such line after two DELETE requests, so the second one reached no IMV.
    EXPECT_EQ(1u, imvs.Count("scanner NotifyConnectionChange 0 1 5"));
}

TEST_F(ServiceOperations, GetImvInfo_Soap12WithChildren_ListsTheLoadedImvs)
{
    StartWithScanner();
    const HttpAnswer answer = RequestFile("get_imv_info_soap12_with_children.xml");

    ASSERT_EQ(200, answer.status);
    EXPECT_NE(std::string::npos, answer.envelope.find(kSoap12Envelope));
    // The listing includes the path the scanner was installed at, which StartWithScanner kept.
    EXPECT_EQ(bodyOf(answer.envelope),
              "<ns:GetImvInfoResponse><nTncResult>0</nTncResult><nOutImvListVersionNumber>1</nOutImvListVersionNumber>"
              "<oxaImvInfoArray><item><nImvState>2</nImvState><nImvID>0</nImvID><sImvName>scanner</sImvName>"
              "<sImvPath>" + scannerPath + "</sImvPath><sImvDescription>The scanner verifier</sImvDescription>"
              "<nImvFlags>0</nImvFlags><aImvMessageTypes><item>1881857</item></aImvMessageTypes></item>"
              "</oxaImvInfoArray></ns:GetImvInfoResponse>");
}

TEST_F(ServiceOperations, GetImvInfo_NoImvsLoaded_OmitsTheArray)
{
    // The engine runs over no plug-ins here.
    ASSERT_EQ(0u, StartEngine());
    const HttpAnswer answer = Request(requestEnvelope("<ns:GetImvInfo/>"));

    ASSERT_EQ(200, answer.status);
    // With no IMVs loaded, the array element is left out entirely rather than written empty.
    EXPECT_EQ(bodyOf(answer.envelope), "<ns:GetImvInfoResponse><nTncResult>0</nTncResult>"
                                       "<nOutImvListVersionNumber>1</nOutImvListVersionNumber>"
                                       "</ns:GetImvInfoResponse>");
}

TEST_F(ServiceOperations, EveryOperation_WithoutEngine_ClosesTheConnectionWithoutAnswer)
{
    // The engine is never started in this test, so every request meets a service with no engine.
    const char* const kFiles[] = {"begin_handshake_soap12_reordered.xml", "receive_message_unknown_connection.xml",
                                 "notify_connection_change_delete.xml", "get_imv_info_soap12_with_children.xml"};
    for (const char* file : kFiles) {
        SCOPED_TRACE(file);
        LoopbackConnection connection(service.port());
        // exchange gives back an empty string: no answer at all, not even a fault, before the
        // server closes the connection.
        EXPECT_EQ("", connection.exchange(Authorized(envelopeFile(file))));
        EXPECT_TRUE(connection.closedByServer());
    }
}

}  // namespace
