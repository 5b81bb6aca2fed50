// The stale-connection sweep: whenever the sweep period has passed since the last sweep, checked
// by the listener after every accept and every accept time-out, so that steady traffic does not
// hold it off, and run on a thread of its own, so that a slow sweep does not hold up accepting. The listener's clock and the engine's clock are the tests'.
#include "engine/engine_clock.h"
#include "engine/tnc_connection.h"
#include "tests/soap/listener/listener_fixture.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr int64_t kCreated = 1'700'000'000;
std::atomic<int64_t> listenerNow{0};
std::atomic<int64_t> engineNow{kCreated};

class StaleSweep : public ListenerFixture {
protected:
    void SetUp() override
    {
        ListenerFixture::SetUp();
        listenerNow = 0;
        SetSoapClockSource([] { return listenerNow.load(); });
        SetEngineTimeSource([] { return engineNow.load(); });
        ConfigurePem(port);
    }
    void TearDown() override
    {
        ListenerFixture::TearDown();
        SetEngineTimeSource(nullptr);
    }

    // A connection older than the engine's limit, in the lowest free slot: its ID.
    uint32_t AddStaleConnection()
    {
        qlfRefPtr<CVerimondServerEngine> engine = CurrentEngine();
        engineNow = kCreated;
        qlfCriticalSectionLock tableLock(engine->connLock);
        uint32_t connectionId = 0;
        engine->AllocateConnectionId(connectionId);
        qlfRefPtr<CTncConnection> connection(new CTncConnection(connectionId, TNC_CONNECTION_STATE_HANDSHAKE));
        engine->connections.setAt(connectionId, connection.get());
        engineNow = kCreated + 1000;
        return connectionId;
    }

    bool Present(uint32_t connectionId)
    {
        qlfRefPtr<CVerimondServerEngine> engine = CurrentEngine();
        qlfCriticalSectionLock tableLock(engine->connLock);
        return connectionId < engine->connections.getSize() && engine->connections[connectionId] != nullptr;
    }

    // Two handshakes: once the second is done, the listener has finished its pass for the first.
    void ConnectTwice()
    {
        TlsClient first(port);
        TlsClient second(port);
        ASSERT_TRUE(first.isConnected());
        ASSERT_TRUE(second.isConnected());
    }
};

TEST_F(StaleSweep, SteadyConnections_SweepOncePerPeriod)
{
    ASSERT_TRUE(StartAndAwaitBind(port));
    for (int period = 0; period < 2; ++period) {
        const uint32_t stale = AddStaleConnection();
        ConnectTwice();
        listenerNow += 599;
        ConnectTwice();
        EXPECT_TRUE(Present(stale)) << "period " << period;
        listenerNow += 1;
        ConnectTwice();
        EXPECT_TRUE(Eventually([&] { return !Present(stale); })) << "period " << period;
    }
}

TEST_F(StaleSweep, SweepHeldUpByTheEngine_DoesNotHoldUpAccepting)
{
    ASSERT_TRUE(StartAndAwaitBind(port));
    // Once these are served the listener counts the period from its start.
    ConnectTwice();
    const uint32_t stale = AddStaleConnection();
    {
        // The sweep waits for the connection table, as it would for a slow IMV's notification.
        qlfRefPtr<CVerimondServerEngine> engine = CurrentEngine();
        qlfCriticalSectionLock tableLock(engine->connLock);
        listenerNow += 600;
        ConnectTwice();
        TlsClient later(port);
        EXPECT_TRUE(later.isConnected());
    }
    EXPECT_TRUE(Eventually([&] { return !Present(stale); }));
}

TEST_F(StaleSweep, NoConnections_SweepAtTheFirstAcceptTimeOutOfEachPeriod)
{
    SoapLimits limits;
    limits.acceptSeconds = 1;
    SetSoapLimits(limits);
    ASSERT_TRUE(StartAndAwaitBind(port));
    for (int period = 0; period < 2; ++period) {
        const uint32_t stale = AddStaleConnection();
        listenerNow += 600;
        EXPECT_TRUE(Eventually([&] { return !Present(stale); })) << "period " << period;
    }
}

}  // namespace
