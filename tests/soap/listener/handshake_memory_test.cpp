// The live handshakes' memory budget as the appliance meets it over HTTPS: a BeginHandshake that
// does not fit gets a server fault that says so, and a DELETE makes room again.
#include "engine/handshake_memory_budget.h"
#include "tests/soap/listener/scanner_listener_fixture.h"
#include "tests/soap/operations/handshake_round.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class HandshakeMemoryOverHttps : public ScannerListenerFixture {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, handshakeMemoryBudget.Held());
        ScannerListenerFixture::SetUp();
    }
    void TearDown() override
    {
        ScannerListenerFixture::TearDown();
        handshakeMemoryBudget.SetLimit(kDefaultHandshakeMemoryBytes);
    }

    // One authorised request on a new TLS connection.
    HttpAnswer Post(const std::string& body)
    {
        TlsClient client(port);
        EXPECT_TRUE(client.isConnected());
        return firstAnswer(client.exchange(AuthorizedPost(requestEnvelope(body), kApplianceSecret)));
    }

    HttpAnswer Begin()
    {
        return Post("<ns:BeginHandshake><nImvListVersionNumber>1</nImvListVersionNumber>" +
                    Blob("strBinaryIMVInfo", kOneImvOneRule) + Blob("strBinaryMessageBatch", kHelloBatch) +
                    "</ns:BeginHandshake>");
    }

    void Delete(uint32_t connectionId)
    {
        const HttpAnswer answer = Post("<ns:NotifyConnectionChange><connectionID>" + std::to_string(connectionId) +
                                       "</connectionID><newState>5</newState></ns:NotifyConnectionChange>");
        EXPECT_EQ(0u, RoundOf(answer).tncResult);
    }

    static void ExpectMemoryFault(const HttpAnswer& answer, uint64_t limit)
    {
        EXPECT_EQ(500, answer.status);
        const std::string body = bodyOf(answer.envelope);
        EXPECT_EQ(MemberText(body, "faultcode"), "SOAP-ENV:Server") << body;
        EXPECT_EQ(MemberText(body, "faultstring"), "the live handshakes would hold more than " +
                                                        std::to_string(limit) + " bytes with this one");
    }
};

TEST_F(HandshakeMemoryOverHttps, BudgetAtItsBoundAndJustPast_AndGivenBackByDelete)
{
    const Round measured = RoundOf(Begin());
    ASSERT_EQ(0u, measured.tncResult);
    const uint64_t share = handshakeMemoryBudget.Held();
    ASSERT_NE(0u, share);
    Delete(measured.connectionId);
    EXPECT_EQ(0u, handshakeMemoryBudget.Held());

    // Room for exactly one: the second is refused, and fits once the first is deleted.
    handshakeMemoryBudget.SetLimit(share);
    const Round first = RoundOf(Begin());
    ASSERT_EQ(0u, first.tncResult);
    EXPECT_EQ(first.reply, kAckHelloReply);
    const size_t notified = imvs.CallsOf("scanner", "NotifyConnectionChange").size();
    ExpectMemoryFault(Begin(), share);
    EXPECT_EQ(share, handshakeMemoryBudget.Held());
    EXPECT_EQ(notified, imvs.CallsOf("scanner", "NotifyConnectionChange").size()) << "no IMV heard of it";
    Delete(first.connectionId);
    const Round again = RoundOf(Begin());
    EXPECT_EQ(0u, again.tncResult);
    EXPECT_EQ(first.connectionId, again.connectionId);
    Delete(again.connectionId);

    // One byte short, even with no other handshake.
    handshakeMemoryBudget.SetLimit(share - 1);
    ExpectMemoryFault(Begin(), share - 1);
    EXPECT_EQ(0u, handshakeMemoryBudget.Held());
}

// The budget the server runs with: the other live handshakes stand in as a reservation of what
// they would hold. The fault names the figure.
TEST_F(HandshakeMemoryOverHttps, DefaultBudgetAtItsBoundAndJustPast_TheFaultNamesItsFigure)
{
    const Round measured = RoundOf(Begin());
    ASSERT_EQ(0u, measured.tncResult);
    const uint64_t share = handshakeMemoryBudget.Held();
    Delete(measured.connectionId);
    constexpr uint64_t kReadmeBudget = uint64_t{256} << 20;

    ASSERT_TRUE(handshakeMemoryBudget.Reserve(kReadmeBudget - share));
    const Round fits = RoundOf(Begin());
    EXPECT_EQ(0u, fits.tncResult);
    EXPECT_EQ(kReadmeBudget, handshakeMemoryBudget.Held());
    Delete(fits.connectionId);
    handshakeMemoryBudget.Release(kReadmeBudget - share);

    ASSERT_TRUE(handshakeMemoryBudget.Reserve(kReadmeBudget - share + 1));
    const HttpAnswer refused = Begin();
    EXPECT_EQ(500, refused.status);
    EXPECT_EQ(MemberText(bodyOf(refused.envelope), "faultstring"),
              "the live handshakes would hold more than 268435456 bytes with this one");
    handshakeMemoryBudget.Release(kReadmeBudget - share + 1);
    EXPECT_EQ(0u, handshakeMemoryBudget.Held());
}

}  // namespace
