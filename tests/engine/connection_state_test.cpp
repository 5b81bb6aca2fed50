// State changes the appliance reports, the notification of a connection's IMVs, closing, and the
// stale sweep, including IDs that are reused while an operation is between its steps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace {

// Helpers that go through the engine's appliance-facing entry point and list the calls the fake
// IMVs received.
class ConnectionStateTest : public EngineFixture {
protected:
    // Passes empty attributes and checks that no reply bytes come back, so each test looks only at
    // the result and the version.
    uint32_t Notify(uint32_t connectionId, uint32_t state, uint32_t* version = nullptr)
    {
        qlfArray<unsigned char> attributes;
        qlfArray<unsigned char> reply;
        const uint32_t result = engine->NotifyConnectionChange(connectionId, state, attributes, version, reply);
        EXPECT_EQ(reply.getSize(), 0u);
        return result;
    }

    // The (IMV ID, connection ID, state) of every notification, in call order.
    std::vector<std::vector<uint32_t>> Notifications() const
    {
        std::vector<std::vector<uint32_t>> found;
        // The call's value field carries the connection state that the IMV was told.
        for (const FakeImvCall& call : fakes.CallsTo("NotifyConnectionChange"))
            found.push_back({call.imvId, call.connectionId, call.value});
        return found;
    }

    using Notes = std::vector<std::vector<uint32_t>>;
};

TEST_F(ConnectionStateTest, StateAboveDeleteIsIgnoredButVersionWritten)
{
    COxaImv* imv = AddImv("Alpha");
    qlfRefPtr<CTncConnection> connection = AddConnection({imv});
    // imvListVersion is returned through version even when the state itself is ignored.
    engine->imvListVersion = 12;

    // 6, 7 and the largest value all lie above DELETE, shown elsewhere as 5. Each returns success
    // with no IMV told, no log and no change of state.
    for (uint32_t state : {6u, 7u, 0xFFFFFFFFu}) {
        uint32_t version = 0;
        EXPECT_EQ(Notify(1, state, &version), TNC_RESULT_SUCCESS) << state;
        EXPECT_EQ(version, 12u);
    }
    EXPECT_TRUE(Notifications().empty());
    EXPECT_TRUE(folder.LogLines().empty());
    EXPECT_EQ(StateOf(*connection), static_cast<uint32_t>(TNC_CONNECTION_STATE_CREATE));
}

TEST_F(ConnectionStateTest, CreateAndHandshakeFromApplianceAreRefused)
{
    COxaImv* imv = AddImv("Alpha");
    qlfRefPtr<CTncConnection> connection = AddConnection({imv});
    {
        // Puts the connection in HANDSHAKE so the test can show that the refused states leave it
        // there.
        qlfCriticalSectionLock connectionLock(connection->lock);
        connection->state = TNC_CONNECTION_STATE_HANDSHAKE;
    }

    for (uint32_t state : {0u, 1u}) {
        // 0xFF is set first so the check below proves that the refusal writes 0.
        uint32_t version = 0xFFu;
        EXPECT_EQ(Notify(1, state, &version), TNC_RESULT_INVALID_PARAMETER) << state;
        EXPECT_EQ(version, 0u);
    }

    EXPECT_TRUE(Notifications().empty());
    EXPECT_EQ(StateOf(*connection), static_cast<uint32_t>(TNC_CONNECTION_STATE_HANDSHAKE));
    EXPECT_EQ(SlotOf(1), connection.get());
    // Each refusal logs once at level 10 and leaves the connection in its slot.
    EXPECT_EQ(folder.LogLines(),
              (std::vector<LogLine>{
                  {10, "Ardentis: Need to call BeginHanshake to initate handshake. Connection: 1"},
                  {10, "Ardentis: Need to call BeginHanshake to initate handshake. Connection: 1"}}));
}

TEST_F(ConnectionStateTest, AccessStatesReachInitialisedImvsThatExportTheEntryPoint)
{
    COxaImv* alpha = AddImv("Alpha");
    // The loaded IMV, the disabled IMV and the one with a null NotifyConnectionChange entry point
    // are passed over. Only Alpha and Delta, IDs 0 and 4, are told.
    COxaImv* loaded = AddImv("Loaded", kImvStateLoaded);
    COxaImv* disabled = AddImv("Disabled", kImvStateDisabled);
    COxaImv* silent = AddImv("Silent");
    silent->pfnNotifyConnectionChange = nullptr;
    COxaImv* delta = AddImv("Delta");
    AddConnection({alpha, loaded, disabled, silent, delta});

    for (uint32_t state : {2u, 3u, 4u})
        EXPECT_EQ(Notify(1, state), TNC_RESULT_SUCCESS);

    // Every eligible IMV hears one state before any hears the next, since each Notify tells all of
    // them in turn.
    EXPECT_EQ(Notifications(), (Notes{{0, 1, 2}, {4, 1, 2}, {0, 1, 3}, {4, 1, 3}, {0, 1, 4}, {4, 1, 4}}));
    // The last state told, ACCESS_NONE (4), is the one the connection keeps.
    EXPECT_EQ(StateOf(*SlotOf(1)), static_cast<uint32_t>(TNC_CONNECTION_STATE_ACCESS_NONE));
    EXPECT_TRUE(folder.Logged(10, "Ardentis: (TNC_IMV_NotifyConnectionChange): id=1 state=3"));
}

TEST_F(ConnectionStateTest, StateIsRecordedEvenWhenNoImvIsTold)
{
    qlfRefPtr<CTncConnection> connection = AddConnection();
    // With no IMV attached, the state is still stored on the connection.
    EXPECT_EQ(Notify(1, TNC_CONNECTION_STATE_ACCESS_ISOLATED), TNC_RESULT_SUCCESS);
    EXPECT_EQ(StateOf(*connection), static_cast<uint32_t>(TNC_CONNECTION_STATE_ACCESS_ISOLATED));
}

TEST_F(ConnectionStateTest, AccessStateForUnknownConnectionSucceedsQuietly)
{
    AddImv("Alpha");
    // ID 3 has no slot and ID 0 is the placeholder. Both return success without telling an IMV,
    // logging, or changing the placeholder's state.
    EXPECT_EQ(Notify(3, TNC_CONNECTION_STATE_ACCESS_ALLOWED), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Notify(0, TNC_CONNECTION_STATE_ACCESS_ALLOWED), TNC_RESULT_SUCCESS);
    EXPECT_TRUE(Notifications().empty());
    EXPECT_TRUE(folder.LogLines().empty());
    EXPECT_EQ(StateOf(*SlotOf(0)), static_cast<uint32_t>(TNC_CONNECTION_STATE_CREATE));
}

TEST_F(ConnectionStateTest, DeleteTwiceNotifiesAndRemovesOnceThenLogsTheError)
{
    COxaImv* imv = AddImv("Alpha");
    qlfRefPtr<CTncConnection> connection = AddConnection({imv});

    // The first DELETE tells the IMV, empties the slot and marks the connection object, which the
    // test's reference keeps alive.
    EXPECT_EQ(Notify(1, TNC_CONNECTION_STATE_DELETE), TNC_RESULT_SUCCESS);
    EXPECT_EQ(SlotOf(1), nullptr);
    EXPECT_EQ(StateOf(*connection), static_cast<uint32_t>(TNC_CONNECTION_STATE_DELETE));
    EXPECT_EQ(folder.LogLines(),
              (std::vector<LogLine>{{3, "Ardentis: [Connection ID: 1] CloseConnection."},
                                    {10, "Ardentis: (TNC_IMV_NotifyConnectionChange): id=1 state=5"}}));

    // The second DELETE still returns success but tells no IMV. It logs the close again and then
    // an error at level 3.
    EXPECT_EQ(Notify(1, TNC_CONNECTION_STATE_DELETE), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Notifications(), (Notes{{0, 1, 5}}));
    const std::vector<LogLine> lines = folder.LogLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], (LogLine{3, "Ardentis: [Connection ID: 1] CloseConnection."}));
    EXPECT_EQ(lines[3], (LogLine{3, "Ardentis: [Connection ID: 1] NotifyConnectionChange returned error."}));
}

TEST_F(ConnectionStateTest, CloseConnection_ReturnsResultOfTheNotification)
{
    AddConnection();
    // Unlike Notify, CloseConnection returns the failure when the ID is already gone or is the
    // placeholder.
    EXPECT_EQ(engine->CloseConnection(1), TNC_RESULT_SUCCESS);
    EXPECT_EQ(engine->CloseConnection(1), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(engine->CloseConnection(0), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_NE(SlotOf(0), nullptr) << "the placeholder is never closed";
}

TEST_F(ConnectionStateTest, ImvErrorIsLoggedAndFatalDisablesTheImv)
{
    COxaImv* failing = AddImv("Failing");
    COxaImv* fatal = AddImv("Fatal");
    AddConnection({failing, fatal});
    AddConnection({fatal});
    // IMV 0 answers every notification with TNC_RESULT_OTHER, and IMV 1 answers with
    // TNC_RESULT_FATAL.
    fakes.SetAnswer("NotifyConnectionChange", 0, TNC_RESULT_OTHER);
    fakes.SetAnswer("NotifyConnectionChange", 1, TNC_RESULT_FATAL);

    // The caller gets success even though IMVs fail; their errors are only logged.
    EXPECT_EQ(engine->NotifyImvsConnectionChange(1, TNC_CONNECTION_STATE_ACCESS_ALLOWED), TNC_RESULT_SUCCESS);
    EXPECT_EQ(engine->NotifyImvsConnectionChange(2, TNC_CONNECTION_STATE_ACCESS_ALLOWED), TNC_RESULT_SUCCESS);
    // The fatal IMV is disabled by now, so only IMV 0 hears ACCESS_NONE.
    EXPECT_EQ(engine->NotifyImvsConnectionChange(1, TNC_CONNECTION_STATE_ACCESS_NONE), TNC_RESULT_SUCCESS);

    // Before its Terminate the fatal IMV hears DELETE for both connections it was told of.
    EXPECT_EQ(Notifications(), (Notes{{0, 1, 2}, {1, 1, 2}, {1, 1, 5}, {1, 2, 5}, {0, 1, 4}}));
    // An ordinary error leaves the IMV initialised. Only a fatal one disables it and calls its
    // Terminate, once.
    EXPECT_EQ(StateOf(*failing), kImvStateInitialized);
    EXPECT_EQ(StateOf(*fatal), kImvStateDisabled);
    EXPECT_EQ(fakes.CountOf("Terminate", 1), 1u);
    EXPECT_TRUE(folder.Logged(
        10, "Ardentis: [Connection ID: 1] IMV returned error (TNC_IMV_NotifyConnectionChange): 9"));
    EXPECT_TRUE(folder.Logged(
        10, "Ardentis: [Connection ID: 1] IMV returned error (TNC_IMV_NotifyConnectionChange): 10"));
    EXPECT_TRUE(folder.Logged(10, "Ardentis: [Termination] Disabling IMV: Fatal"));
}

TEST_F(ConnectionStateTest, NotifyImvs_RefusesPlaceholderAndUnknownIds)
{
    // Slot 0 is the placeholder and slot 1 is empty; both are refused without a log line.
    EXPECT_EQ(engine->NotifyImvsConnectionChange(0, TNC_CONNECTION_STATE_DELETE), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(engine->NotifyImvsConnectionChange(1, TNC_CONNECTION_STATE_DELETE), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(StateOf(*SlotOf(0)), static_cast<uint32_t>(TNC_CONNECTION_STATE_CREATE));
    EXPECT_TRUE(folder.LogLines().empty());
}

TEST_F(ConnectionStateTest, NotifyImvs_ConnectionNoLongerInItsSlotIsRefused)
{
    COxaImv* imv = AddImv("Alpha");
    qlfRefPtr<CTncConnection> gone = AddConnection({imv});
    // Emptying slot 1 lets the next AddConnection reuse ID 1 for a new object.
    engine->RemoveConnection(1);
    qlfRefPtr<CTncConnection> successor = AddConnection({imv});
    ASSERT_EQ(successor->connectionId, 1u);

    // This overload is refused when the slot for the connection's ID holds a different object, so
    // the old reference cannot change the successor.
    EXPECT_EQ(engine->NotifyImvsConnectionChange(*gone, TNC_CONNECTION_STATE_DELETE), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_TRUE(Notifications().empty());
    EXPECT_EQ(StateOf(*gone), static_cast<uint32_t>(TNC_CONNECTION_STATE_CREATE));
    EXPECT_EQ(engine->NotifyImvsConnectionChange(*successor, TNC_CONNECTION_STATE_ACCESS_ALLOWED), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Notifications(), (Notes{{0, 1, 2}}));
}

TEST_F(ConnectionStateTest, DeleteDoesNotRemoveHandshakeThatReusedTheIdMeanwhile)
{
    COxaImv* imv = AddImv("Alpha");
    qlfRefPtr<CTncConnection> closing = AddConnection({imv});
    qlfRefPtr<CTncConnection> successor;
    // While the IMV hears of the DELETE, the slot is freed and given to a new handshake.
    fakes.SetHook([&](const FakeImvCall& call) {
        // Only the first DELETE swaps the slot, so the swap happens once.
        if (call.value == TNC_CONNECTION_STATE_DELETE && !successor) {
            engine->RemoveConnection(1);
            successor = AddConnection({imv});
        }
    });

    // The DELETE clears slot 1 only if it still holds the connection being closed. Here it holds
    // the successor, which stays in the slot in CREATE.
    EXPECT_EQ(Notify(1, TNC_CONNECTION_STATE_DELETE), TNC_RESULT_SUCCESS);

    ASSERT_TRUE(successor);
    EXPECT_EQ(successor->connectionId, 1u);
    EXPECT_EQ(SlotOf(1), successor.get());
    EXPECT_EQ(StateOf(*successor), static_cast<uint32_t>(TNC_CONNECTION_STATE_CREATE));
}

// An IMV that fails elsewhere while a DELETE is being told still hears that DELETE, once, before
// it is terminated; the connections it was told of hear theirs as well.
TEST_F(ConnectionStateTest, ImvDisabledWhileADeleteIsToldHearsItOnceBeforeTerminate)
{
    COxaImv* alpha = AddImv("Alpha");
    COxaImv* beta = AddImv("Beta");
    AddConnection({alpha, beta});
    AddConnection({beta});
    bool failed = false;
    fakes.SetHook([&](const FakeImvCall& call) {
        // Beta is disabled while Alpha hears connection 1's DELETE, before Beta's turn comes.
        if (call.imvId == 0 && call.value == TNC_CONNECTION_STATE_DELETE && !failed) {
            failed = true;
            engine->DisableFailedImv(*beta);
        }
    });

    EXPECT_EQ(Notify(1, TNC_CONNECTION_STATE_DELETE), TNC_RESULT_SUCCESS);

    ASSERT_TRUE(failed);
    // Beta hears connection 1's DELETE once, not again from the disable, then connection 2's
    // DELETE, and Terminate runs once.
    EXPECT_EQ(Notifications(), (Notes{{0, 1, 5}, {1, 1, 5}, {1, 2, 5}}));
    EXPECT_EQ(1u, fakes.CallsTo("Terminate").size());
}

class StaleSweepTest : public ConnectionStateTest {};

TEST_F(StaleSweepTest, ConnectionIsStaleOnlyAfterMoreThan600Seconds)
{
    COxaImv* imv = AddImv("Alpha");
    AddConnection({imv});

    // A connection exactly 600 seconds old is not stale.
    now = kStartTime + 600;
    EXPECT_EQ(engine->RemoveStaleConnections(), TNC_RESULT_SUCCESS);
    EXPECT_NE(SlotOf(1), nullptr);
    EXPECT_TRUE(Notifications().empty());
    EXPECT_TRUE(folder.LogLines().empty());

    // At 601 seconds it is: the sweep logs, tells the IMV DELETE, and empties the slot.
    now = kStartTime + 601;
    EXPECT_EQ(engine->RemoveStaleConnections(), TNC_RESULT_SUCCESS);
    EXPECT_EQ(SlotOf(1), nullptr);
    EXPECT_EQ(Notifications(), (Notes{{0, 1, 5}}));
    EXPECT_EQ(folder.LogLines(),
              (std::vector<LogLine>{{10, "Ardentis: Removing Stale Connection ID 1"},
                                    {10, "Ardentis: (TNC_IMV_NotifyConnectionChange): id=1 state=5"}}));
}

TEST_F(StaleSweepTest, RemovesStaleConnectionsAndKeepsFreshOnesAndPlaceholder)
{
    COxaImv* imv = AddImv("Alpha");
    qlfRefPtr<CTncConnection> first = AddConnection({imv});
    now = kStartTime + 300;
    // Created 300 seconds later, this connection is 400 seconds old at the sweep and stays.
    qlfRefPtr<CTncConnection> fresh = AddConnection({imv});
    now = kStartTime;
    qlfRefPtr<CTncConnection> third = AddConnection({imv});
    {
        qlfCriticalSectionLock connectionLock(third->lock);
        // A completed handshake does not spare the third connection, which is removed at 700
        // seconds like the first.
        third->handshakeComplete = true;
    }

    now = kStartTime + 700;
    EXPECT_EQ(engine->RemoveStaleConnections(), TNC_RESULT_SUCCESS);

    EXPECT_EQ(SlotOf(1), nullptr);
    EXPECT_EQ(SlotOf(2), fresh.get());
    EXPECT_EQ(SlotOf(3), nullptr);
    EXPECT_NE(SlotOf(0), nullptr);
    // Stale connections are told in slot order.
    EXPECT_EQ(Notifications(), (Notes{{0, 1, 5}, {0, 3, 5}}));
}

TEST_F(StaleSweepTest, EmptyTableAndEmptySlotsAreSkipped)
{
    AddConnection();
    AddConnection();
    // Slot 1 is left empty so the sweep must skip it; slot 2 is still removed.
    engine->RemoveConnection(1);
    now = kStartTime + 601;
    EXPECT_EQ(engine->RemoveStaleConnections(), TNC_RESULT_SUCCESS);
    EXPECT_EQ(SlotOf(2), nullptr);

    // Freeing the table lets the sweep also meet zero slots, and it still succeeds.
    engine->connections.free();
    EXPECT_EQ(engine->RemoveStaleConnections(), TNC_RESULT_SUCCESS);
}

TEST_F(StaleSweepTest, ConnectionRemovedAndIdReusedDuringNotificationSurvives)
{
    COxaImv* imv = AddImv("Alpha");
    qlfRefPtr<CTncConnection> stale = AddConnection({imv});
    qlfRefPtr<CTncConnection> successor;
    // While the sweep tells the IMV, the connection is removed and a new handshake is given its ID.
    fakes.SetHook([&](const FakeImvCall& call) {
        // Fires once, on the sweep's own notification for connection 1.
        if (call.connectionId == 1 && !successor) {
            engine->RemoveConnection(1);
            successor = AddConnection({imv});
        }
    });

    now = kStartTime + 601;
    EXPECT_EQ(engine->RemoveStaleConnections(), TNC_RESULT_SUCCESS);

    ASSERT_TRUE(successor);
    // The sweep clears the slot only if it still holds the stale connection. So the successor
    // survives and no DELETE reaches it.
    EXPECT_EQ(SlotOf(1), successor.get());
    EXPECT_EQ(StateOf(*successor), static_cast<uint32_t>(TNC_CONNECTION_STATE_CREATE));
    EXPECT_EQ(Notifications(), (Notes{{0, 1, 5}})) << "the DELETE reached only the stale connection";
}

TEST_F(StaleSweepTest, DeletesFromManyThreadsBesideSweepsAndNewHandshakes)
{
    COxaImv* imv = AddImv("Alpha");
    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    // The sweeper loops until the appliance threads have joined.
    std::atomic<bool> sweeping = true;
    std::thread sweeper([&] {
        while (sweeping.load()) {
            engine->RemoveStaleConnections();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> appliances;
    for (int i = 0; i < kThreads; ++i) {
        appliances.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                // Each round creates a connection, moves it to ACCESS_ALLOWED, and advances the
                // clock 601 seconds so connections made before become stale. It then deletes the
                // connection, so explicit deletes race the sweep and other threads' new
                // handshakes.
                const uint32_t id = AddConnection({imv})->connectionId;
                Notify(id, TNC_CONNECTION_STATE_ACCESS_ALLOWED);
                now += 601;
                Notify(id, TNC_CONNECTION_STATE_DELETE);
            }
        });
    }
    for (std::thread& appliance : appliances)
        appliance.join();
    sweeping = false;
    sweeper.join();

    // A last sweep removes anything left. Then, under the table lock, every slot past the
    // placeholder must be empty.
    engine->RemoveStaleConnections();
    qlfCriticalSectionLock tableLock(engine->connLock);
    for (uint32_t id = 1; id < engine->connections.getSize(); ++id)
        EXPECT_EQ(engine->connections[id], nullptr) << id;
    EXPECT_NE(engine->connections[0], nullptr);
}

}  // namespace
