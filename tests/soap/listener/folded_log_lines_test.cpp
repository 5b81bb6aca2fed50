// Repeated refusals and failed TLS handshakes from one address over HTTPS: the first is logged in
// full, the rest in one summary line that comes on its own once its interval is over, and at stop.
#include "tests/soap/listener/listener_fixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

constexpr size_t kAttempts = 10;

struct FoldCase {
    const char* name;
    bool tlsGarbage;      // plain text instead of a TLS handshake; else a wrong secret
    const char* line;     // the beginning of the line written in full
    const char* summary;  // the summary's text before its number
};

void PrintTo(const FoldCase& row, std::ostream* out)
{
    *out << row.name;
}

class FoldedLines : public ListenerFixture, public ::testing::WithParamInterface<FoldCase> {
protected:
    void ListenWithFoldInterval(int seconds)
    {
        ListenWith([seconds](SoapLimits& limits) {
            limits.refusalLogSeconds = seconds;
            limits.refusalsBeforeDelay = static_cast<uint32_t>(kAttempts);
        });
    }

    // Each attempt on a connection of its own, until every connection thread has ended.
    void AttemptEach()
    {
        const std::string guess = AuthorizedPost(envelopeFile("get_imv_info_soap12_with_children.xml"), "guess");
        for (size_t i = 0; i < kAttempts; ++i) {
            if (GetParam().tlsGarbage) {
                TlsClient client(port, TlsClient::Mode::PlainTcp);
                ASSERT_TRUE(client.send("GET / HTTP/1.0\r\n\r\n"));
                EXPECT_TRUE(client.closedByServer());
            } else {
                TlsClient client(port);
                EXPECT_EQ(401, firstAnswer(client.exchange(guess)).status);
            }
        }
        ASSERT_TRUE(Eventually([&] { return CountLogged(folder, 50, "VMDSoapThread::~VMDSoapThread") == kAttempts; }));
    }

    size_t Logged() const { return CountFolded(folder, GetParam().line, GetParam().summary); }
    size_t Summaries() const { return CountLogged(folder, 1, GetParam().summary); }
};

TEST_P(FoldedLines, SummaryComesOnItsOwn_OnceTheIntervalIsOver)
{
    ListenWithFoldInterval(2);
    AttemptEach();
    // Nothing else is refused meanwhile.
    EXPECT_TRUE(Eventually([&] { return Logged() == kAttempts; })) << Logged() << " of " << kAttempts << " logged";
    EXPECT_LE(1u, Summaries());
}

TEST_P(FoldedLines, PendingSummary_IsWrittenAtStop)
{
    ListenWithFoldInterval(600);
    AttemptEach();
    EXPECT_EQ(1u, Logged());
    ASSERT_TRUE(StopAndAwaitEnd());
    EXPECT_EQ(kAttempts, Logged());
    EXPECT_EQ(1u, CountLogged(folder, 1, std::string(GetParam().summary) + std::to_string(kAttempts - 1) + " more times in "));
}

INSTANTIATE_TEST_SUITE_P(
    FromOneAddress, FoldedLines,
    ::testing::Values(FoldCase{"WrongSecret", false, "Client authentication failed for 127.0.0.1",
                               "Client authentication failed for 127.0.0.1 "},
                      FoldCase{"TlsGarbage", true, "soap_ssl_accept failed for verimondServer: ",
                               "soap_ssl_accept failed for verimondServer from 127.0.0.1 "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
