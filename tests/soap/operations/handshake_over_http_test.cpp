// A whole handshake over HTTP with the test plug-ins, as the appliance runs it on one kept-alive
// connection: the replies' base64 decoded and compared with golden AVP bytes. And the same
// service driven by curl, a client that none of our code wrote.
#include "tests/soap/operations/handshake_payloads.h"
#include "tests/soap/operations/handshake_round.h"
#include "tests/soap/operations/response_text.h"
#include "tests/soap/operations/service_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

class HandshakeOverHttp : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        scannerPath = imvs.Install("scanner", kScannerMode);
        updaterPath = imvs.Install("updater", "types=1CB702/1CB703");
        ASSERT_EQ(0u, StartEngine());
    }

    Round Exchange(LoopbackConnection& connection, const std::string& body)
    {
        return RoundOf(firstAnswer(connection.exchange(Authorized(requestEnvelope(body)))));
    }

    std::string scannerPath;
    std::string updaterPath;
};

TEST_F(HandshakeOverHttp, WholeHandshake_MultiRoundRepliesThenResultsThenDelete)
{
    LoopbackConnection connection(service.port());

    const Round begun = Exchange(connection, "<ns:BeginHandshake><nImvListVersionNumber>1</nImvListVersionNumber>"
                                             "<strUserName>alice</strUserName><strLanguage>en</strLanguage>" +
                                                 Blob("strBinaryIMVInfo", kOneImvOneRule) +
                                                 Blob("strBinaryMessageBatch", kHelloBatch) + "</ns:BeginHandshake>");
    EXPECT_EQ(0u, begun.tncResult);
    EXPECT_EQ(1u, begun.connectionId);
    EXPECT_EQ(begun.reply, kAckHelloReply);

    const Round second = Exchange(connection, "<ns:ReceiveMessage><nConnectionID>1</nConnectionID>" +
                                                  Blob("strBinaryMessage", kAgainBatch) + "</ns:ReceiveMessage>");
    EXPECT_EQ(0u, second.tncResult);
    EXPECT_EQ(second.reply, kAckAgainReply);

    // Nothing more to say: the scanner is asked for its recommendation.
    const Round last = Exchange(connection, "<ns:ReceiveMessage><nConnectionID>1</nConnectionID>" +
                                                Blob("strBinaryMessage", kEmptyBatch) + "</ns:ReceiveMessage>");
    EXPECT_EQ(0u, last.tncResult);
    EXPECT_EQ(last.reply, ResultOfRule42(2, 1));
    EXPECT_EQ(1u, imvs.Count("scanner SolicitRecommendation 0 1"));

    const Round deleted = Exchange(connection, "<ns:NotifyConnectionChange><connectionID>1</connectionID>"
                                               "<newState>5</newState></ns:NotifyConnectionChange>");
    EXPECT_EQ(0u, deleted.tncResult);
    EXPECT_EQ(deleted.reply, Bytes{});
    EXPECT_EQ(1u, imvs.Count("scanner NotifyConnectionChange 0 1 5"));
    EXPECT_TRUE(imvs.CallsOf("updater", "NotifyConnectionChange").empty());

    const HttpAnswer info = firstAnswer(connection.exchange(Authorized(requestEnvelope("<ns:GetImvInfo/>"))));
    ASSERT_EQ(200, info.status);
    EXPECT_EQ(bodyOf(info.envelope),
              "<ns:GetImvInfoResponse><nTncResult>0</nTncResult><nOutImvListVersionNumber>1</nOutImvListVersionNumber>"
              "<oxaImvInfoArray>"
              "<item><nImvState>2</nImvState><nImvID>0</nImvID><sImvName>scanner</sImvName>"
              "<sImvPath>" + scannerPath + "</sImvPath><sImvDescription>The scanner verifier</sImvDescription>"
              "<nImvFlags>0</nImvFlags><aImvMessageTypes><item>1881857</item></aImvMessageTypes></item>"
              "<item><nImvState>2</nImvState><nImvID>1</nImvID><sImvName>updater</sImvName>"
              "<sImvPath>" + updaterPath + "</sImvPath><sImvDescription>The updater verifier</sImvDescription>"
              "<nImvFlags>0</nImvFlags><aImvMessageTypes><item>1881858</item><item>1881859</item></aImvMessageTypes>"
              "</item>"
              "</oxaImvInfoArray></ns:GetImvInfoResponse>");
}

// What curl wrote for one POST of the envelope file: the HTTP head and body.
std::string CurlPost(uint16_t port, const char* file, const char* contentType, const char* credentials)
{
    const std::string command = std::string("curl -sS -i --max-time 20 -H 'Content-Type: ") + contentType +
                                "' --data-binary @" + VMD_TEST_ENVELOPES + "/" + file + " --user '" + credentials +
                                "' http://127.0.0.1:" + std::to_string(port) + "/verimond 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
    std::string written;
    char chunk[4096];
    while (output && std::fgets(chunk, sizeof chunk, output.get()) != nullptr)
        written += chunk;
    return written;
}

TEST_F(HandshakeOverHttp, CurlClient_GetsTheSameAnswersAsTheAppliance)
{
    const std::string credentials = std::string("curl:") + kApplianceSecret;
    const std::string begun = CurlPost(service.port(), "begin_handshake_soap12_reordered.xml",
                                       "application/soap+xml; charset=utf-8", credentials.c_str());
    ASSERT_EQ(0u, begun.rfind("HTTP/1.1 200 OK\r\n", 0)) << begun;
    EXPECT_EQ(bodyOf(begun), "<ns:BeginHandshakeResponse><nTncResult>0</nTncResult>"
                             "<nOutImvListVersionNumber>1</nOutImvListVersionNumber><nConnectionID>1</nConnectionID>" +
                                 Blob("strBinaryVerimondServerResponse", kAckHelloReply) +
                                 "</ns:BeginHandshakeResponse>");

    const std::string refused =
        CurlPost(service.port(), "get_imv_info_soap12_with_children.xml", "application/soap+xml", "curl:guess");
    EXPECT_EQ(0u, refused.rfind("HTTP/1.1 401 Unauthorized\r\n", 0)) << refused;
    EXPECT_NE(std::string::npos, refused.find("\r\nWWW-Authenticate: Basic realm=\"gSOAP Web Service\"\r\n"));
}

}  // namespace
