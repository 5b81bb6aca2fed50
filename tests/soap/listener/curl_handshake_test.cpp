// A whole handshake over HTTPS with curl as the appliance, on one kept-alive TLS connection with
// Basic credentials: BeginHandshake, the ReceiveMessage rounds and DELETE, each reply's base64
// decoded and compared with golden AVP bytes.
#include "tests/soap/listener/scanner_listener_fixture.h"
#include "tests/soap/operations/handshake_payloads.h"
#include "tests/soap/operations/handshake_round.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// The HTTP answers one after another in what curl wrote.
std::vector<HttpAnswer> AnswersIn(const std::string& written)
{
    std::vector<HttpAnswer> answers;
    for (size_t at = written.find("HTTP/1.1 "); at != std::string::npos; at = written.find("HTTP/1.1 ", at + 1)) {
        const HttpAnswer answer = firstAnswer(written.substr(at));
        if (answer.status != 0)
            answers.push_back(answer);
    }
    return answers;
}

class CurlHandshake : public ScannerListenerFixture {
protected:
    // One curl run that posts each body's envelope in turn, reusing its connection.
    std::string CurlPosts(const std::vector<std::string>& bodies, const std::string& credentials,
                          const std::string& options = "")
    {
        std::string command = "curl -sS";
        for (size_t index = 0; index < bodies.size(); ++index) {
            const std::string file = (std::filesystem::current_path() / ("request" + std::to_string(index))).string();
            std::ofstream(file) << requestEnvelope(bodies[index]);
            command += std::string(index == 0 ? "" : " --next") + " -i --insecure --max-time 20 " + options +
                       " -H 'Content-Type: text/xml; charset=utf-8' --data-binary @" + file + " --user '" +
                       credentials + "' https://127.0.0.1:" + std::to_string(port) + "/verimond";
        }
        std::unique_ptr<FILE, int (*)(FILE*)> output(popen((command + " 2>&1").c_str(), "r"), pclose);
        std::string written;
        char chunk[4096];
        size_t count = 0;
        while (output && (count = std::fread(chunk, 1, sizeof chunk, output.get())) > 0)
            written.append(chunk, count);
        return written;
    }
};

TEST_F(CurlHandshake, WholeHandshakeOnOneConnection_RepliesDecodeToTheEnginesAnswers)
{
    const std::string credentials = std::string("appliance:") + kApplianceSecret;
    const std::string written = CurlPosts(
        {"<ns:BeginHandshake><nImvListVersionNumber>1</nImvListVersionNumber><strUserName>alice</strUserName>"
         "<strLanguage>en</strLanguage>" +
             Blob("strBinaryIMVInfo", kOneImvOneRule) + Blob("strBinaryMessageBatch", kHelloBatch) +
             "</ns:BeginHandshake>",
         "<ns:ReceiveMessage><nConnectionID>1</nConnectionID>" + Blob("strBinaryMessage", kAgainBatch) +
             "</ns:ReceiveMessage>",
         "<ns:ReceiveMessage><nConnectionID>1</nConnectionID>" + Blob("strBinaryMessage", kEmptyBatch) +
             "</ns:ReceiveMessage>",
         "<ns:NotifyConnectionChange><connectionID>1</connectionID><newState>5</newState>"
         "</ns:NotifyConnectionChange>"},
        credentials);
    const std::vector<HttpAnswer> answers = AnswersIn(written);
    ASSERT_EQ(4u, answers.size()) << written;

    const Round begun = RoundOf(answers[0]);
    EXPECT_EQ(0u, begun.tncResult);
    EXPECT_EQ(1u, begun.connectionId);
    EXPECT_EQ(begun.reply, kAckHelloReply);
    const Round second = RoundOf(answers[1]);
    EXPECT_EQ(0u, second.tncResult);
    EXPECT_EQ(second.reply, kAckAgainReply);
    const Round last = RoundOf(answers[2]);
    EXPECT_EQ(0u, last.tncResult);
    EXPECT_EQ(last.reply, ResultOfRule42(2, 1));
    const Round deleted = RoundOf(answers[3]);
    EXPECT_EQ(0u, deleted.tncResult);
    EXPECT_EQ(deleted.reply, Bytes{});
    EXPECT_EQ(1u, imvs.Count("scanner NotifyConnectionChange 0 1 5"));

    // curl kept its one TLS connection for all four requests.
    EXPECT_EQ(1u, CountLogged(folder, 20, "Socket="));
}

TEST_F(CurlHandshake, WrongSecret_IsRefusedWith401AndABasicChallenge)
{
    const std::string written = CurlPosts({"<ns:GetImvInfo/>"}, "appliance:guess");
    EXPECT_EQ(0u, written.rfind("HTTP/1.1 401 Unauthorized\r\n", 0)) << written;
    EXPECT_NE(std::string::npos, written.find("\r\nWWW-Authenticate: Basic realm=\"gSOAP Web Service\"\r\n"));
    EXPECT_TRUE(folder.Logged(1, "Client authentication failed for 127.0.0.1"));
}

// curl asks before it sends a body over 1 MiB; it is asked for the body once its credentials
// passed, and would wait longer than its time limit for an answer that did not come.
TEST_F(CurlHandshake, LargeBody_IsAskedForAfterTheCredentialsPassed)
{
    const std::string padded = "<ns:GetImvInfo>" + std::string(2 << 20, ' ') + "</ns:GetImvInfo>";
    const std::string credentials = std::string("appliance:") + kApplianceSecret;
    const std::string written = CurlPosts({padded}, credentials, "--expect100-timeout 60");
    EXPECT_EQ(0u, written.rfind("HTTP/1.1 100 Continue\r\n", 0)) << written.substr(0, 300);
    const std::vector<HttpAnswer> answers = AnswersIn(written);
    ASSERT_EQ(2u, answers.size()) << written.substr(0, 300);
    EXPECT_EQ(200, answers[1].status);

    const std::string refused = CurlPosts({padded}, "appliance:guess", "--expect100-timeout 60");
    EXPECT_EQ(0u, refused.rfind("HTTP/1.1 401 Unauthorized\r\n", 0)) << refused.substr(0, 300);
}

// Without "Expect" curl sends the whole 4 MB at once; the 401 that came first still reaches it.
TEST_F(CurlHandshake, WrongSecretWithALargeBodySentAtOnce_Gets401)
{
    const std::string padded = "<ns:GetImvInfo>" + std::string(4 << 20, ' ') + "</ns:GetImvInfo>";
    const std::string written = CurlPosts({padded}, "appliance:guess", "-H 'Expect:'");
    EXPECT_EQ(0u, written.rfind("HTTP/1.1 401 Unauthorized\r\n", 0)) << written.substr(0, 300);
}

// With --anyauth curl sends its credentials only when challenged; the challenge ends its
// connection, and curl answers it on a new one.
TEST_F(CurlHandshake, CredentialsSentOnlyWhenChallenged_AreAcceptedOnANewConnection)
{
    const std::string padded = "<ns:GetImvInfo>" + std::string(50 << 10, ' ') + "</ns:GetImvInfo>";
    const std::string written =
        CurlPosts({padded}, std::string("appliance:") + kApplianceSecret, "--anyauth -H 'Expect:'");
    const std::vector<HttpAnswer> answers = AnswersIn(written);
    ASSERT_EQ(2u, answers.size()) << written.substr(0, 600);
    EXPECT_EQ(401, answers[0].status);
    EXPECT_EQ(200, answers[1].status);
    EXPECT_EQ(2u, CountLogged(folder, 20, "Socket="));
}

}  // namespace
