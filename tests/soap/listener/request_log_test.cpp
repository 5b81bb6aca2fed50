// A request's log lines are in "vmd.log" when its response reaches the client over HTTPS: the
// last line of each request is counted the moment its answer has been read.
#include "tests/soap/listener/scanner_listener_fixture.h"
#include "tests/soap/operations/handshake_payloads.h"
#include "tests/soap/operations/handshake_round.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

class RequestLog : public ScannerListenerFixture {
protected:
    size_t Count(const LogLine& line) const
    {
        const std::vector<LogLine> lines = folder.LogLines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    // Posts the body and reads the answer; the line must then be in the log once more than before.
    Round PostAndExpectLine(TlsClient& client, const std::string& body, const LogLine& last)
    {
        const size_t before = Count(last);
        const Round round = RoundOf(firstAnswer(client.exchange(AuthorizedPost(requestEnvelope(body), kApplianceSecret))));
        EXPECT_EQ(Count(last), before + 1) << last.message;
        return round;
    }
};

TEST_F(RequestLog, EachAnswer_ArrivesWithTheLastLineOfItsRequestInTheLog)
{
    TlsClient client(port);
    ASSERT_TRUE(client.isConnected());
    for (int handshake = 0; handshake < 5; ++handshake) {
        SCOPED_TRACE(handshake);
        const Round begun = PostAndExpectLine(
            client,
            "<ns:BeginHandshake><nImvListVersionNumber>1</nImvListVersionNumber><strUserName>alice</strUserName>"
            "<strLanguage>en</strLanguage>" +
                Blob("strBinaryIMVInfo", kOneImvOneRule) + Blob("strBinaryMessageBatch", kHelloBatch) +
                "</ns:BeginHandshake>",
            {8, "Ardentis: [Connection ID: 1] Multi-Round Handshake in Progress. Sending TNC Message Batch to Client."});
        ASSERT_EQ(1u, begun.connectionId);
        const Round last = PostAndExpectLine(
            client, "<ns:ReceiveMessage><nConnectionID>1</nConnectionID>" + Blob("strBinaryMessage", kEmptyBatch) +
                        "</ns:ReceiveMessage>",
            {10, "Ardentis: IMV in NON Multi-policy mode. Setting recommendation on first rule associated with IMV."});
        EXPECT_EQ(last.reply, ResultOfRule42(2, 1));
        PostAndExpectLine(client,
                          "<ns:NotifyConnectionChange><connectionID>1</connectionID><newState>5</newState>"
                          "</ns:NotifyConnectionChange>",
                          {10, "Ardentis: (TNC_IMV_NotifyConnectionChange): id=1 state=5"});
    }
}

}  // namespace
