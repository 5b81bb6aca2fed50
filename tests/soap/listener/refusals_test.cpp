// Refusals that arrive over HTTPS: a client that keeps sending its body while the server has
// already answered still reads the answer, however slowly the body comes while it keeps coming,
// and one that sends its credentials only when challenged retries on a new connection.
#include "tests/soap/listener/listener_fixture.h"
#include "tests/soap/operations/raw_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

class Refusals : public ListenerFixture {
protected:
    void SetUp() override
    {
        ListenerFixture::SetUp();
        ListenWith([](SoapLimits&) {});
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

// About 4 Mbit/s for 6 s: past the stall limit of the drain, which only a pause ends.
TEST_F(Refusals, WrongSecretWithABodySentSlowly_TheClientStillSendingReadsThe401)
{
    constexpr size_t kBodyBytes = 3 << 20;
    constexpr size_t kPiece = 16 << 10;
    constexpr auto kPieceEvery = std::chrono::milliseconds(1000 * kPiece / (512 << 10));
    const std::string request = AuthorizedPost(PaddedEnvelope(kBodyBytes), "wrong");
    TlsClient client(port);
    ASSERT_TRUE(client.isConnected());
    const auto start = std::chrono::steady_clock::now();
    for (size_t sent = 0; sent < request.size(); sent += kPiece) {
        ASSERT_TRUE(client.send(request.substr(sent, kPiece))) << sent;
        std::this_thread::sleep_until(start + kPieceEvery * (sent / kPiece + 1));
    }
    const HttpAnswer answer = firstAnswer(client.readAnswer());
    EXPECT_EQ(401, answer.status) << answer.head;
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(Refusals, Challenge_EndsTheConnection_AndTheRetryOnANewOneIsServed)
{
    const std::string body = PaddedEnvelope(50 << 10);
    TlsClient client(port);
    ASSERT_TRUE(client.isConnected());
    const HttpAnswer challenge = firstAnswer(client.exchange(PostHead(body.size()) + body));
    ASSERT_EQ(401, challenge.status) << challenge.head;
    EXPECT_NE(std::string::npos, challenge.head.find("\r\nWWW-Authenticate: Basic realm=\"gSOAP Web Service\""));
    EXPECT_NE(std::string::npos, challenge.head.find("\r\nConnection: close")) << challenge.head;
    EXPECT_TRUE(client.closedByServer());

    TlsClient retry(port);
    EXPECT_EQ(200, firstAnswer(retry.exchange(AuthorizedPost(body, kApplianceSecret))).status);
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
