// The memory budget that the requests in flight share: a request that would take more than is
// left is refused with 503 and a time to ask again, before its body is read when its length is
// known and as it inflates when it is not; what a request held returns once it is answered.
#include "soap/request_memory_budget.h"
#include "soap/soap_limits.h"
#include "tests/eventually.h"
#include "tests/soap/operations/raw_requests.h"
#include "tests/soap/operations/service_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

class MemoryBudget : public StartedService {
protected:
    void SetUp() override
    {
        StartedService::SetUp();
        SoapLimits limits;
        limits.requestMemoryBytes = 1 << 20;
        SetSoapLimits(limits);
    }
};

// The request with its body in chunks of 16 KiB.
std::string ChunkedPost(const std::string& envelope, const std::string& secret)
{
    std::string request = "POST /verimond HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml; charset=utf-8\r\n" +
                          Credentials(secret) + "Transfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < envelope.size(); at += 16 << 10) {
        const std::string chunk = envelope.substr(at, 16 << 10);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        request += size + chunk + "\r\n";
    }
    return request + "0\r\n\r\n";
}

bool AsksToComeAgain(const HttpAnswer& answer)
{
    return answer.head.find("\r\nRetry-After: 1") != std::string::npos;
}

TEST_F(MemoryBudget, RequestOverWhatIsLeft_Gets503_AndIsServedOnANewConnectionOnceTheOtherIsDone)
{
    // Each holds about 0.7 MiB of the 1 MiB while it is read and served.
    const std::string request = Authorized(PaddedEnvelope(300 << 10));
    LoopbackConnection holder(service.port());
    holder.send(request.substr(0, request.size() / 2));
    ASSERT_TRUE(Eventually([] { return requestMemoryBudget.Held() > 0; }));

    LoopbackConnection other(service.port());
    const HttpAnswer busy = firstAnswer(other.exchange(request));
    EXPECT_EQ(503, busy.status) << busy.head;
    EXPECT_TRUE(AsksToComeAgain(busy)) << busy.head;
    EXPECT_NE(std::string::npos, busy.envelope.find("HTTP Error: 503 Service Unavailable")) << busy.envelope;

    EXPECT_TRUE(other.closedByServer());

    // Nothing accepted is lost: the one in flight is served, then the refused one again.
    EXPECT_EQ(200, firstAnswer(holder.exchange(request.substr(request.size() / 2))).status);
    // The share returns once the answer is out.
    ASSERT_TRUE(Eventually([] { return requestMemoryBudget.Held() == 0; }));
    LoopbackConnection again(service.port());
    EXPECT_EQ(200, firstAnswer(again.exchange(request)).status);
}

// A gzip bomb announces a few kilobytes and inflates to megabytes.
TEST_F(MemoryBudget, GzipBodyInflatingPastTheBudget_Gets503)
{
    const std::string body = Gzipped(PaddedEnvelope(4 << 20));
    LoopbackConnection connection(service.port());
    const HttpAnswer answer = firstAnswer(connection.exchange(
        PostHead(body.size(), Credentials(kApplianceSecret) + "Content-Encoding: gzip\r\n") + body));
    EXPECT_EQ(503, answer.status) << answer.head;
    EXPECT_TRUE(AsksToComeAgain(answer)) << answer.head;
    EXPECT_TRUE(connection.closedByServer());
    EXPECT_TRUE(Eventually([] { return requestMemoryBudget.Held() == 0; }));
}

struct ChunkedPairCase {
    const char* name;
    size_t bodyBytes;  // of each
    int served;        // of the two; the other gets 503
};

void PrintTo(const ChunkedPairCase& row, std::ostream* out)
{
    *out << row.name;
}

class ChunkedPair : public MemoryBudget, public ::testing::WithParamInterface<ChunkedPairCase> {};

// Both are half sent, then one is finished, then the other. Each reserves as its body grows; one
// refused for want of budget gives its share back with its answer, not once its close has lingered
// on a client that stays silent, so the other is not refused too.
TEST_P(ChunkedPair, ThoseThatFitAreServed)
{
    SoapLimits limits = CurrentSoapLimits();
    limits.lingerStallSeconds = 60;
    SetSoapLimits(limits);
    const std::string request = ChunkedPost(PaddedEnvelope(GetParam().bodyBytes), kApplianceSecret);
    const size_t half = request.size() / 2;
    LoopbackConnection one(service.port());
    LoopbackConnection other(service.port());
    one.send(request.substr(0, half));
    other.send(request.substr(0, half));
    ASSERT_TRUE(Eventually([] { return requestMemoryBudget.Held() > 0; }));
    const HttpAnswer first = firstAnswer(one.exchange(request.substr(half)));
    const HttpAnswer second = firstAnswer(other.exchange(request.substr(half)));
    EXPECT_EQ(GetParam().served, (first.status == 200) + (second.status == 200)) << first.head << second.head;
    EXPECT_EQ(2 - GetParam().served, (first.status == 503) + (second.status == 503)) << first.head << second.head;
}

// Half sent, each holds about 0.2 MiB or 0.38 MiB of the 1 MiB; whole, 0.39 MiB or 0.77 MiB.
INSTANTIATE_TEST_SUITE_P(Budget, ChunkedPair,
                         ::testing::Values(ChunkedPairCase{"FitTogether", 180 << 10, 2},
                                           ChunkedPairCase{"OnlyOneFits", 350 << 10, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A chunked request grows past the size bound: its share returns with its answer, while the close
// lingers on a client that neither sends nor closes.
TEST_F(MemoryBudget, RefusedRequest_ReturnsItsShareWhenItsAnswerIsSent)
{
    SoapLimits limits = CurrentSoapLimits();
    limits.requestMemoryBytes = 700 << 10;
    limits.requestBytes = 200 << 10;
    limits.lingerSeconds = 60;
    limits.lingerStallSeconds = 60;
    SetSoapLimits(limits);
    const std::string tooLarge = ChunkedPost(PaddedEnvelope(2 << 20), kApplianceSecret);
    LoopbackConnection refused(service.port());
    const HttpAnswer answer = firstAnswer(refused.exchange(tooLarge.substr(0, 400 << 10)));
    EXPECT_EQ(413, answer.status) << answer.head;
    // Takes about 0.4 MiB of the 0.68 MiB, as much as the refused one held.
    LoopbackConnection next(service.port());
    EXPECT_EQ(200, firstAnswer(next.exchange(Authorized(PaddedEnvelope(180 << 10)))).status);
}

TEST_F(MemoryBudget, ServedRequests_ReturnWhatTheyHeld)
{
    LoopbackConnection connection(service.port());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(200, firstAnswer(connection.exchange(Authorized(PaddedEnvelope(200 << 10)))).status);
    // Returned once the answer is out.
    EXPECT_TRUE(Eventually([] { return requestMemoryBudget.Held() == 0; }));
}

}  // namespace
