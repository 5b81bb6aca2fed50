// Starting, reloading and stopping the engine singleton over real plug-ins: every IMV is
// terminated once, dropped handshakes are not notified, the DLLs and their records go, and
// IMVs that call back from threads of their own do not hold a stop up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_clock.h"
#include "tests/eventually.h"
#include "tests/engine/plugins/plugin_engine_fixture.h"

namespace {

constexpr uint32_t kType = 0x001CB701;  // vendor 7351, subtype 1

using EngineLifecycleTest = PluginEngineFixture;

// A handshake with IMVs 0 and 1, each with one rule, whose first batch carries one message.
ApplianceAnswer BeginTwoImvHandshake()
{
    const Bytes information = ImvInformation({{0, {{1}}}, {1, {{2}}}});
    // CurrentEngine() is dereferenced, so call this only after StartEngine succeeds.
    return BeginOn(*CurrentEngine(), information, MessageBatch({{kType, TextBytes("hello")}}));
}

bool ConnectionExists(uint32_t connectionId)
{
    qlfRefPtr<CTncConnection> connection;
    // Succeeds only when the slot holds a connection. IDs past the table and emptied slots fail.
    return CurrentEngine()->LookUpConnection(connectionId, connection) == TNC_RESULT_SUCCESS;
}

TEST_F(EngineLifecycleTest, StopEngine_TerminatesEveryImvOnceAndNotifiesNoDelete)
{
    // A answers with delivery, so the handshake stays open after its first round and StopEngine
    // has a live connection to drop.
    imvs.Install("A", "types=1cb701 answer=delivery");
    imvs.Install("B", "types=1cb701");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    const ApplianceAnswer begun = BeginTwoImvHandshake();
    ASSERT_EQ(TNC_RESULT_SUCCESS, begun.result);
    ASSERT_TRUE(ConnectionExists(begun.connectionId));  // multi-round: still in progress

    EXPECT_EQ(TNC_RESULT_SUCCESS, StopEngine());

    EXPECT_EQ(1u, imvs.Count("A Terminate 0"));
    EXPECT_EQ(1u, imvs.Count("B Terminate 1"));
    // The trailing 5 is the connection state the test names deleted. A holds ID 0 and B holds ID
    // 1.
    const std::string deleted = " " + std::to_string(begun.connectionId) + " 5";
    // Stopping drops the handshake without telling either IMV that it was deleted.
    EXPECT_EQ(0u, imvs.Count("A NotifyConnectionChange 0" + deleted));
    EXPECT_EQ(0u, imvs.Count("B NotifyConnectionChange 1" + deleted));
    EXPECT_EQ(1u, imvs.Count("A Statics"));  // the DLLs were freed
    EXPECT_EQ(1u, imvs.Count("B Statics"));
    EXPECT_TRUE(InstalledImvs::LoadedImvsRecord().empty());
    EXPECT_TRUE(folder.Logged(5, "Ardentis: [Termination] Shutting Down...."));
    EXPECT_FALSE(CurrentEngine());

    // A second stop with no engine still succeeds and makes no plug-in call.
    const size_t calls = imvs.Calls().size();
    EXPECT_EQ(TNC_RESULT_SUCCESS, StopEngine());
    EXPECT_EQ(calls, imvs.Calls().size());
}

TEST_F(EngineLifecycleTest, StopEngine_LeavesAnEngineReferenceUsableUntilReleased)
{
    imvs.Install("A");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    // The held reference keeps the stopped engine alive after the singleton is cleared.
    qlfRefPtr<CVerimondServerEngine> held = CurrentEngine();
    StopEngine();

    EXPECT_FALSE(CurrentEngine());
    qlfRefPtrArray<CImvInfo> infos;
    uint32_t version = 0;
    EXPECT_EQ(TNC_RESULT_SUCCESS, held->GetImvInfo(infos, &version));
    // The IMV table is empty after the stop, yet the engine keeps the list version its start gave
    // it, which is 1 when no number was stored.
    EXPECT_EQ(0u, infos.getSize());
    EXPECT_EQ(1u, version);
}

TEST_F(EngineLifecycleTest, ReloadEngine_LoadsAfreshOnTheSameEngineAndDropsHandshakes)
{
    // The stored 5 becomes 6 at StartEngine and 7 at the reload, because each load adds one.
    StoreVersionListNumber(5);
    imvs.Install("M", "types=1cb701 answer=delivery");
    imvs.Install("N");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    const CVerimondServerEngine* started = CurrentEngine().get();
    const ApplianceAnswer begun = BeginTwoImvHandshake();
    ASSERT_EQ(TNC_RESULT_SUCCESS, begun.result);

    EXPECT_EQ(TNC_RESULT_SUCCESS, ReloadEngine());
    // The reload keeps the same engine object and loads the plug-ins anew into it.
    EXPECT_EQ(started, CurrentEngine().get());
    EXPECT_EQ(7u, StoredVersionListNumber());
    EXPECT_EQ(1u, imvs.Count("M Terminate 0"));
    EXPECT_EQ(1u, imvs.Count("N Terminate 1"));
    // A reload drops open handshakes without the delete notification, and their IDs no longer
    // accept messages.
    EXPECT_TRUE(imvs.CallsOf("M", "NotifyConnectionChange 0 " + std::to_string(begun.connectionId) + " 5").empty());
    EXPECT_FALSE(ConnectionExists(begun.connectionId));
    EXPECT_EQ(TNC_RESULT_INVALID_PARAMETER,
              ReceiveOn(*CurrentEngine(), begun.connectionId, MessageBatch({{kType, TextBytes("again")}})).result);

    // A new registration that sorts first moves the others' IDs at the next load.
    imvs.Install("A");
    EXPECT_EQ(TNC_RESULT_SUCCESS, ReloadEngine());
    EXPECT_EQ(8u, StoredVersionListNumber());
    // IDs follow the sorted names, so A takes ID 0 and M and N move to 1 and 2. The stored number
    // goes from 7 to 8.
    EXPECT_EQ((std::vector<std::string>{"A", "M", "N"}), NamesOf(ImvTable()));
    EXPECT_EQ(1u, imvs.Count("A Initialize 0 1 1"));
    EXPECT_EQ(1u, imvs.Count("M Initialize 1 1 1"));
    EXPECT_EQ(1u, imvs.Count("N Initialize 2 1 1"));
    // M was terminated by the first reload and again by the second, once for each loaded instance.
    EXPECT_EQ(2u, imvs.Count("M Terminate 0"));  // once per loaded instance
    EXPECT_EQ((std::set<std::string>{"A", "M", "N"}), InstalledImvs::LoadedImvsRecord());
}

TEST_F(EngineLifecycleTest, ReloadEngine_WhileTheRegistrationsCannotBeRead_KeepsTheImvsUntilTheyCanBe)
{
    imvs.Install("A");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    const std::string store = RegistryStorePath();
    const std::string corrupt = std::filesystem::current_path() / "corrupt.db";
    // Writing 4096 bytes of x makes a store that cannot be read, and VERIMOND_REGISTRY points the
    // engine's registry at it.
    std::ofstream(corrupt) << std::string(4096, 'x');
    setenv("VERIMOND_REGISTRY", corrupt.c_str(), 1);

    // The reload still reports success, but it keeps A initialised, does not terminate it and
    // leaves the list version at 1.
    EXPECT_EQ(TNC_RESULT_SUCCESS, ReloadEngine());
    const std::vector<ImvSeen> kept = ImvTable();
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(kImvStateInitialized, kept[0].state);
    EXPECT_EQ(0u, imvs.Count("A Terminate 0"));
    EXPECT_EQ(1u, CurrentEngine()->imvListVersion.load());
    EXPECT_TRUE(folder.Logged(1, "Ardentis: [InitializeEngine] cannot read the IMVs registered in the registry store " +
                                     corrupt + " (error 1009: The configuration registry database is corrupt.); the "
                                     "IMVs loaded stay, trying again every second"));

    // Readable again: the reload is made as asked, by itself.
    setenv("VERIMOND_REGISTRY", store.c_str(), 1);
    // The reload stores its number last.
    EXPECT_TRUE(Eventually([] { return StoredVersionListNumber() == 2; }));
    // The retry makes one more load: the version goes from 1 to 2, A is terminated once and A is
    // initialised a second time.
    EXPECT_EQ(2u, CurrentEngine()->imvListVersion.load());
    EXPECT_EQ(1u, imvs.Count("A Terminate 0"));
    EXPECT_EQ(2u, imvs.Count("A Initialize 0 1 1"));
    EXPECT_EQ(std::set<std::string>{"A"}, InstalledImvs::LoadedImvsRecord());
}

TEST_F(EngineLifecycleTest, ReloadEngine_AnEarlierInstanceReleasedLateKeepsTheNewRecord)
{
    imvs.Install("A");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    qlfRefPtr<COxaImv> earlier;
    // earlier holds the started instance of A across the reload.
    ASSERT_EQ(TNC_RESULT_SUCCESS, CurrentEngine()->LookUpImv(0, earlier));

    ASSERT_EQ(TNC_RESULT_SUCCESS, ReloadEngine());
    EXPECT_EQ(std::set<std::string>{"A"}, InstalledImvs::LoadedImvsRecord());
    earlier.reset();
    // The older instance is released after the newer one was recorded, and the name A stays in the
    // record.
    EXPECT_EQ(std::set<std::string>{"A"}, InstalledImvs::LoadedImvsRecord());

    StopEngine();
    // Only the stop, which releases the last instance, empties the record.
    EXPECT_TRUE(InstalledImvs::LoadedImvsRecord().empty());
    EXPECT_EQ(1u, imvs.Count("A Statics"));  // the DLL went with its last instance
}

TEST_F(EngineLifecycleTest, StartEngine_OnARunningEngineOnlyDropsTheConnections)
{
    imvs.Install("A", "types=1cb701 answer=delivery");
    imvs.Install("B");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    const ApplianceAnswer begun = BeginTwoImvHandshake();
    ASSERT_TRUE(ConnectionExists(begun.connectionId));

    // A second start on a running engine does no load. The stored number stays 1, A is initialised
    // only once and A is never terminated.
    EXPECT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    EXPECT_EQ(1u, StoredVersionListNumber());
    EXPECT_EQ(1u, imvs.CallsOf("A", "Initialize").size());
    EXPECT_TRUE(imvs.CallsOf("A", "Terminate").empty());
    // The open handshake is dropped without the delete notification, and the IMV table stays A, B.
    EXPECT_FALSE(ConnectionExists(begun.connectionId));
    EXPECT_TRUE(imvs.CallsOf("A", "NotifyConnectionChange 0 " + std::to_string(begun.connectionId) + " 5").empty());
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), NamesOf(ImvTable()));
}

TEST_F(EngineLifecycleTest, Shutdown_DoesNotTerminateAnImvDisabledDuringAHandshake)
{
    // fatal=ReceiveMessage makes A fail on the handshake's message, so the engine disables A and
    // terminates it there, once.
    imvs.Install("A", "types=1cb701 fatal=ReceiveMessage");
    imvs.Install("B");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    BeginTwoImvHandshake();
    EXPECT_EQ(1u, imvs.Count("A Terminate 0"));

    StopEngine();
    // Stopping skips the disabled A and terminates only B.
    EXPECT_EQ(1u, imvs.Count("A Terminate 0"));
    EXPECT_EQ(1u, imvs.Count("B Terminate 1"));
}

// A namespace-scope atomic, so the capture-free time-source lambda can read it while the test
// moves it forward.
std::atomic<int64_t> sweepClock{1'700'000'000};

TEST_F(EngineLifecycleTest, SweepStaleConnections_RunsOnTheCurrentEngineOnly)
{
    // No engine is running yet, so the sweep fails.
    EXPECT_EQ(TNC_RESULT_FATAL, SweepStaleConnections());

    SetEngineTimeSource([] { return sweepClock.load(); });
    imvs.Install("A", "types=1cb701 answer=delivery");
    imvs.Install("B");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    const ApplianceAnswer begun = BeginTwoImvHandshake();
    // Moves the clock 601 seconds past the handshake's creation time, which is far enough for the
    // sweep to drop it.
    sweepClock += 601;
    EXPECT_EQ(TNC_RESULT_SUCCESS, SweepStaleConnections());
    // Restores the engine's own clock so that later steps do not read sweepClock.
    SetEngineTimeSource(nullptr);
    EXPECT_FALSE(ConnectionExists(begun.connectionId));
    // Unlike stop and reload, the sweep does send A the delete notification.
    EXPECT_EQ(1u, imvs.Count("A NotifyConnectionChange 0 " + std::to_string(begun.connectionId) + " 5"));

    StopEngine();
    // After the stop there is again no engine to sweep.
    EXPECT_EQ(TNC_RESULT_FATAL, SweepStaleConnections());
}

TEST_F(EngineLifecycleTest, LifecycleOperations_DoNotWaitForCallbacksFromAnImvsOwnThread)
{
    // In thread mode the IMV reports its types from a second thread inside
    // TNC_IMV_ProvideBindFunction and again inside TNC_IMV_Terminate, and waits for it.
    imvs.Install("A", "types=1cb701 thread");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    // The types A reported from its own thread during the start reach its table entry.
    EXPECT_EQ(std::vector<uint32_t>{kType}, ImvTable().at(0).messageTypes);

    ASSERT_EQ(TNC_RESULT_SUCCESS, ReloadEngine());
    ASSERT_EQ(TNC_RESULT_SUCCESS, StopEngine());
    // A is terminated once by the reload and once by the stop.
    EXPECT_EQ(2u, imvs.Count("A Terminate 0"));
    // Reached the engine while it was shutting down: no IMV in its table by then.
    EXPECT_EQ(2u, imvs.Count("A ->ReportMessageTypes 6"));
    EXPECT_EQ(2u, imvs.Count("A ->ReportMessageTypes 0"));
}

TEST_F(EngineLifecycleTest, Exit_TerminatesTheImvsBeforeTheirStaticObjectsGo)
{
    imvs.Install("A");
    imvs.Install("B");
    // The block runs in a child process, where std::exit runs the exit-time teardown. The parent
    // then reads the calls the child recorded.
    EXPECT_EXIT(
        {
            StartEngine();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    const std::vector<std::string> calls = imvs.Calls();
    for (const char* name : {"A", "B"}) {
        SCOPED_TRACE(name);
        // A holds ID 0 and B holds ID 1.
        const auto terminate = std::find(calls.begin(), calls.end(), std::string(name) + " Terminate " +
                                                                         (name[0] == 'A' ? "0" : "1"));
        const auto statics = std::find(calls.begin(), calls.end(), std::string(name) + " Statics");
        ASSERT_NE(calls.end(), terminate);
        ASSERT_NE(calls.end(), statics);
        // Each IMV's Terminate is recorded before its Statics line, so termination ran before the
        // plug-in's static objects were destroyed.
        EXPECT_LT(terminate, statics);
    }
}

}  // namespace
