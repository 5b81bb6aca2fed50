// The memory budget that the requests in flight share: a request that would take more than is
// left is refused with 503 and a time to ask again, before its body is read when its length is
// known and as it inflates when it is not; what a request held returns once it is answered.
#include "soap/request_memory_budget.h"
#include "soap/soap_timeouts.h"
#include "tests/soap/eventually.h"
#include "tests/soap/operations/raw_requests.h"
#include "tests/soap/operations/service_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class MemoryBudget : public StartedService {
protected:
    void SetUp() override
    {
        StartedService::SetUp();
        SoapTimeouts limits;
        limits.requestMemoryBytes = 1 << 20;
        SetSoapTimeouts(limits);
    }
};

bool AsksToComeAgain(const HttpAnswer& answer)
{
    return answer.head.find("\r\nRetry-After: 1") != std::string::npos;
}

TEST_F(MemoryBudget, RequestOverWhatIsLeft_Gets503_AndIsServedOnItsConnectionOnceTheOtherIsDone)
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

    // Nothing accepted is lost: the one in flight is served, then the refused one on its connection.
    EXPECT_EQ(200, firstAnswer(holder.exchange(request.substr(request.size() / 2))).status);
    // The share returns once the answer is out.
    ASSERT_TRUE(Eventually([] { return requestMemoryBudget.Held() == 0; }));
    EXPECT_EQ(200, firstAnswer(other.exchange(request)).status);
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

TEST_F(MemoryBudget, ServedRequests_ReturnWhatTheyHeld)
{
    LoopbackConnection connection(service.port());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(200, firstAnswer(connection.exchange(Authorized(PaddedEnvelope(200 << 10)))).status);
    // Returned once the answer is out.
    EXPECT_TRUE(Eventually([] { return requestMemoryBudget.Held() == 0; }));
}

}  // namespace
