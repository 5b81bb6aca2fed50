// The connection request loop: the budget of requests on one kept-alive connection.
#include "tests/soap/operations/service_fixture.h"

#include <gtest/gtest.h>

namespace {

using SoapDispatch = ServiceFixture;

TEST_F(SoapDispatch, KeptAliveConnection_ServesOneHundredRequestsThenCloses)
{
    ASSERT_EQ(0u, StartEngine());
    const std::string request = Authorized(requestEnvelope("<ns:GetImvInfo/>"));
    LoopbackConnection connection(service.port());

    for (int served = 1; served <= 100; ++served) {
        const HttpAnswer answer = firstAnswer(connection.exchange(request));
        ASSERT_EQ(200, answer.status) << "request " << served;
        // Every answer but the last keeps the connection open.
        EXPECT_EQ(served == 100, answer.head.find("\r\nConnection: close") != std::string::npos)
            << "request " << served << ": " << answer.head;
    }
    EXPECT_TRUE(connection.closedByServer());

    LoopbackConnection next(service.port());
    EXPECT_EQ(200, firstAnswer(next.exchange(request)).status);
}

}  // namespace
