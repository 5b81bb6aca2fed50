// Refusals that arrive over HTTPS: a client that keeps sending its body while the server has
// already answered still reads the answer, and one that sends its credentials only when
// challenged retries on the same connection.
#include "tests/soap/listener/listener_fixture.h"
#include "tests/soap/operations/raw_requests.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Refusals : public ListenerFixture {
protected:
    void SetUp() override
    {
        ListenerFixture::SetUp();
        ListenWith([](SoapTimeouts&) {});
    }
};

// The client writes all of its 4 MB before it reads: a close with its bytes unread would reset the
// connection and take the 401 with it.
TEST_F(Refusals, WrongSecretWithALargeBody_TheClientStillSendingReadsThe401)
{
    TlsClient client(port);
    ASSERT_TRUE(client.isConnected());
    const HttpAnswer answer = firstAnswer(client.exchange(AuthorizedPost(PaddedEnvelope(4 << 20), "wrong")));
    EXPECT_EQ(401, answer.status) << answer.head;
    EXPECT_NE(std::string::npos, answer.head.find("\r\nConnection: close")) << answer.head;
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(Refusals, ChallengeAnsweredOnTheSameConnection_IsServed)
{
    const std::string body = PaddedEnvelope(50 << 10);
    TlsClient client(port);
    ASSERT_TRUE(client.isConnected());
    const HttpAnswer challenge = firstAnswer(client.exchange(PostHead(body.size()) + body));
    ASSERT_EQ(401, challenge.status) << challenge.head;
    EXPECT_NE(std::string::npos, challenge.head.find("\r\nWWW-Authenticate: Basic realm=\"gSOAP Web Service\""));
    EXPECT_NE(std::string::npos, challenge.head.find("\r\nConnection: keep-alive")) << challenge.head;

    EXPECT_EQ(200, firstAnswer(client.exchange(AuthorizedPost(body, kApplianceSecret))).status);
    EXPECT_EQ(1u, CountLogged(folder, 20, "Socket="));
}

// Header lines without end: refused once they pass the bound, not after the request's size.
TEST_F(Refusals, EndlessHead_IsRefusedWith431)
{
    TlsClient client(port);
    ASSERT_TRUE(client.isConnected());
    std::string lines = PostHead(0);
    lines.resize(lines.size() - 2);
    while (lines.size() < (2u << 20))
        lines += "X-Filler: " + std::string(100, 'f') + "\r\n";
    const HttpAnswer answer = firstAnswer(client.exchange(lines));
    EXPECT_EQ(431, answer.status) << answer.head;
    EXPECT_TRUE(client.closedByServer());
}

}  // namespace
