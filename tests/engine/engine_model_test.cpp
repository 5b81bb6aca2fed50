// The engine's tables, IDs, counted ownership, DisableImv, GetImvInfo and the message-type split.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

#include "engine/message_type.h"
#include "foundation/registry_settings.h"
#include "platform/registry/registry.h"
#include "tests/engine/engine_fixture.h"

namespace {

// A connection whose destruction the test sees.
class WatchedConnection : public CTncConnection {
public:
    // Keeps a reference to the test's counter, which must outlive the connection.
    WatchedConnection(uint32_t connectionId, std::atomic<int>& destroyed)
        : CTncConnection(connectionId, TNC_CONNECTION_STATE_CREATE), destroyed(destroyed)
    {
    }

protected:
    // Runs only on the last counted release, and counts that destruction.
    ~WatchedConnection() override { ++destroyed; }

private:
    std::atomic<int>& destroyed;
};

// One table layout for AllocateConnectionId, together with the ID and the table size the call must
// produce.
struct AllocationCase {
    const char* name;
    std::vector<bool> occupied;  // one entry per slot of the table before the call
    uint32_t expectedId;
    uint32_t expectedSize;
};

// Lets googletest print a case by its name in failure messages.
void PrintTo(const AllocationCase& row, std::ostream* out)
{
    *out << row.name;
}

class AllocateConnectionIdTest : public EngineFixture, public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(AllocateConnectionIdTest, GivesLowestFreeIdFromOne)
{
    const AllocationCase& sample = GetParam();
    // Drops the fixture's placeholder and rebuilds the table exactly as the case lays it out, with
    // the empty slots left null.
    engine->connections.clear();
    engine->connections.resize(static_cast<uint32_t>(sample.occupied.size()));
    for (uint32_t slot = 0; slot < sample.occupied.size(); ++slot) {
        if (sample.occupied[slot]) {
            // The local reference goes at the end of the block, and the table's reference keeps
            // the connection alive.
            qlfRefPtr<CTncConnection> connection(new CTncConnection(slot, TNC_CONNECTION_STATE_CREATE));
            engine->connections.setAt(slot, connection.get());
        }
    }

    uint32_t connectionId = 0;
    engine->AllocateConnectionId(connectionId);

    EXPECT_EQ(connectionId, sample.expectedId);
    ASSERT_EQ(engine->connections.getSize(), sample.expectedSize);
    EXPECT_EQ(engine->connections[connectionId], nullptr) << "the caller fills the slot";
    // Slots that were filled stay filled, and empty slots stay empty.
    for (uint32_t slot = 0; slot < sample.occupied.size(); ++slot)
        EXPECT_EQ(engine->connections[slot] != nullptr, static_cast<bool>(sample.occupied[slot])) << slot;
}

// Slot 0 is never given out. An empty table grows to size 2 for ID 1, and {false, true} gives 2
// with size 3. A gap is reused, as {true, true, false, true} gives 2 at size 4. With no gap the
// table grows by one, as four filled slots give 4 at size 5.
INSTANTIATE_TEST_SUITE_P(
    Tables, AllocateConnectionIdTest,
    ::testing::Values(AllocationCase{"EmptyTableLeavesSlotZeroEmpty", {}, 1, 2},
                      AllocationCase{"PlaceholderOnly", {true}, 1, 2},
                      AllocationCase{"OneToThreeOccupied", {true, true, true, true}, 4, 5},
                      AllocationCase{"SlotTwoRemoved", {true, true, false, true}, 2, 4},
                      AllocationCase{"FreeSlotsAtTheEnd", {true, true, false, false}, 2, 4},
                      AllocationCase{"EmptySlotZeroIsNeverGiven", {false, true}, 2, 3}),
    [](const ::testing::TestParamInfo<AllocationCase>& info) { return info.param.name; });

using EngineModelTest = EngineFixture;

TEST_F(EngineModelTest, RemoveConnection_SecondRemovalOfSameIdIsInvalid)
{
    qlfRefPtr<CTncConnection> connection = AddConnection();
    // The ID is 1 because slot 0 holds the fixture's placeholder.
    ASSERT_EQ(connection->connectionId, 1u);

    EXPECT_EQ(engine->RemoveConnection(1), TNC_RESULT_SUCCESS);
    // The slot is already empty, so the second removal fails.
    EXPECT_EQ(engine->RemoveConnection(1), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(SlotOf(1), nullptr);
    EXPECT_EQ(engine->connections.getSize(), 2u) << "the table never shrinks";
}

TEST_F(EngineModelTest, RemoveConnection_AcceptsPlaceholderAndRefusesOutOfRange)
{
    // ID 7 lies past the table, which has size 1. Slot 0 can be removed even though look-ups
    // refuse it by default.
    EXPECT_EQ(engine->RemoveConnection(7), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(engine->RemoveConnection(0), TNC_RESULT_SUCCESS);
    EXPECT_EQ(SlotOf(0), nullptr);
}

TEST_F(EngineModelTest, RemoveConnection_WithExpectedLeavesAnotherConnectionInTheSlot)
{
    qlfRefPtr<CTncConnection> first = AddConnection();
    ASSERT_EQ(engine->RemoveConnection(1), TNC_RESULT_SUCCESS);
    qlfRefPtr<CTncConnection> reused = AddConnection();
    ASSERT_EQ(reused->connectionId, 1u);

    // first's ID was reused, so removing with first as the expected connection fails. An explicit
    // null does not match the filled slot either.
    EXPECT_EQ(engine->RemoveConnection(1, first.get()), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(engine->RemoveConnection(1, nullptr), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(SlotOf(1), reused.get());
    // Only the connection now in the slot can remove it.
    EXPECT_EQ(engine->RemoveConnection(1, reused.get()), TNC_RESULT_SUCCESS);
    EXPECT_EQ(SlotOf(1), nullptr);
}

TEST_F(EngineModelTest, RemovedConnectionLivesUntilLastReferenceIsReleased)
{
    std::atomic<int> destroyed = 0;
    qlfRefPtr<CTncConnection> connection(new WatchedConnection(1, destroyed));
    engine->connections.resize(2);
    engine->connections.setAt(1, connection.get());
    // A count of 2: the local reference and the table's.
    EXPECT_EQ(ReferencesOf(connection.get()), 2u);

    qlfRefPtr<CTncConnection> lookedUp;
    ASSERT_EQ(engine->LookUpConnection(1, lookedUp), TNC_RESULT_SUCCESS);
    // The look-up adds one, giving 3. The reset and the removal then leave lookedUp as the only
    // owner.
    EXPECT_EQ(ReferencesOf(connection.get()), 3u);
    connection.reset();

    ASSERT_EQ(engine->RemoveConnection(1), TNC_RESULT_SUCCESS);
    EXPECT_EQ(destroyed, 0);
    // The removed connection is still readable through lookedUp.
    EXPECT_EQ(lookedUp->connectionId, 1u);
    lookedUp.reset();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(EngineModelTest, ImvOutlivesEngineTableWhileConnectionNamesIt)
{
    COxaImv* imv = AddImv("Alpha");
    qlfRefPtr<CTncConnection> connection = AddConnection({imv});
    {
        qlfCriticalSectionLock tableLock(engine->imvLock);
        engine->imvs.clear();
    }
    // A count of 1: once the table is cleared, the connection's imvs array is the IMV's only
    // owner, and no terminate has run yet.
    EXPECT_EQ(ReferencesOf(imv), 1u);
    EXPECT_EQ(fakes.CountOf("Terminate", 0), 0u);

    // The removal and the reset drop the last reference to the connection, and with it the last
    // reference to the IMV.
    engine->RemoveConnection(1);
    connection.reset();
    // An IMV destroyed while still initialised is terminated by its destructor.
    EXPECT_EQ(fakes.CountOf("Terminate", 0), 1u);
}

TEST_F(EngineModelTest, EngineDestructionReleasesBothTables)
{
    AddImv("Alpha");
    std::atomic<int> destroyed = 0;
    {
        qlfRefPtr<CTncConnection> connection(new WatchedConnection(1, destroyed));
        engine->connections.resize(2);
        engine->connections.setAt(1, connection.get());
    }
    // The engine's tables held the only references, so the connection is destroyed and the
    // initialised IMV is terminated.
    engine.reset();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(fakes.CountOf("Terminate", 0), 1u);
}

TEST_F(EngineModelTest, LookUpConnection_RefusesPlaceholderUnlessAllowedAndEmptySlots)
{
    qlfRefPtr<CTncConnection> found;
    // Slot 0 is the placeholder, which is refused by default. Slot 1 lies past the table.
    EXPECT_EQ(engine->LookUpConnection(0, found), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(engine->LookUpConnection(1, found), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_FALSE(found);
    // The third argument allows the placeholder.
    ASSERT_EQ(engine->LookUpConnection(0, found, true), TNC_RESULT_SUCCESS);
    EXPECT_EQ(found.get(), SlotOf(0));

    AddConnection();
    engine->RemoveConnection(1);
    // A slot emptied by removal also fails.
    EXPECT_EQ(engine->LookUpConnection(1, found), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(found.get(), SlotOf(0)) << "a failed look-up leaves the holder as it was";
}

TEST_F(EngineModelTest, LookUpImv_ValidBelowNumberOfImvs)
{
    COxaImv* alpha = AddImv("Alpha");
    qlfRefPtr<COxaImv> found;
    // With one IMV in the table, only ID 0 is valid.
    EXPECT_EQ(engine->LookUpImv(1, found), TNC_RESULT_INVALID_PARAMETER);
    ASSERT_EQ(engine->LookUpImv(0, found), TNC_RESULT_SUCCESS);
    EXPECT_EQ(found.get(), alpha);
    // A count of 2: the table and found. AddImv's own reference went when it returned.
    EXPECT_EQ(ReferencesOf(alpha), 2u);
}

TEST_F(EngineModelTest, DisableImv_TerminatesOnceAndLogs)
{
    COxaImv* imv = AddImv("Alpha");

    engine->DisableImv(*imv);
    // The second call finds the IMV already disabled and does not terminate it again.
    engine->DisableImv(*imv);

    EXPECT_EQ(StateOf(*imv), kImvStateDisabled);
    EXPECT_EQ(fakes.CountOf("Terminate", 0), 1u);
    EXPECT_TRUE(folder.Logged(10, "Ardentis: [Termination] Disabling IMV: Alpha"));
}

TEST_F(EngineModelTest, DisableImv_WithoutTerminateOnlyChangesState)
{
    // A loaded IMV with no terminate entry point still becomes disabled, and no call is made.
    COxaImv* imv = AddImv("Alpha", kImvStateLoaded);
    imv->pfnTerminate = nullptr;

    engine->DisableImv(*imv);

    EXPECT_EQ(StateOf(*imv), kImvStateDisabled);
    EXPECT_EQ(fakes.CountOf("Terminate", 0), 0u);
}

TEST_F(EngineModelTest, DisableImv_ManyThreadsAtOnceTerminateExactlyOnce)
{
    COxaImv* imv = AddImv("Alpha");
    constexpr int kThreads = 16;
    std::atomic<int> ready = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            // Each thread waits until all 16 have started, so the calls overlap as much as
            // possible.
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            engine->DisableImv(*imv);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(StateOf(*imv), kImvStateDisabled);
    // Only one of the racing calls terminates the IMV.
    EXPECT_EQ(fakes.CountOf("Terminate", 0), 1u);
}

TEST_F(EngineModelTest, GetImvInfo_NoImvsGivesEmptyListAndVersion)
{
    engine->imvListVersion = 41;
    qlfRefPtrArray<CImvInfo> infos;
    qlfRefPtr<CImvInfo> stale(new CImvInfo);
    // A stale entry shows that GetImvInfo empties the list before filling it.
    infos.pushBack(stale.get());
    uint32_t version = 0;

    EXPECT_EQ(engine->GetImvInfo(infos, &version), TNC_RESULT_SUCCESS);

    EXPECT_EQ(version, 41u);
    EXPECT_EQ(infos.getSize(), 0u);
    EXPECT_EQ(ReferencesOf(stale.get()), 1u) << "the list was cleared";
}

TEST_F(EngineModelTest, GetImvInfo_CopiesEveryFieldInIdOrder)
{
    COxaImv* alpha = AddImv("Alpha");
    // The two trailing spaces show that the path is copied unchanged.
    alpha->info.sImvPath = "/opt/imv/alpha.so  ";
    alpha->info.sImvDescription = "Alpha checks";
    alpha->info.nImvFlags = kImvFlagMultiPolicy;
    // Vendor 7 with subtype 1. The all-ones type is kept as it is.
    alpha->info.aImvMessageTypes.pushBack((7u << 8) | 1);
    alpha->info.aImvMessageTypes.pushBack(0xFFFFFFFFu);
    // A disabled IMV is still listed, together with its state.
    AddImv("Beta", kImvStateDisabled);
    engine->imvListVersion = 3;

    qlfRefPtrArray<CImvInfo> infos;
    uint32_t version = 0;
    ASSERT_EQ(engine->GetImvInfo(infos, &version), TNC_RESULT_SUCCESS);

    EXPECT_EQ(version, 3u);
    ASSERT_EQ(infos.getSize(), 2u);
    const CImvInfo& first = *infos[0];
    EXPECT_EQ(first.nImvID, 0u);
    EXPECT_STREQ(first.sImvName.c_str(), "Alpha");
    EXPECT_STREQ(first.sImvPath.c_str(), "/opt/imv/alpha.so  ");
    EXPECT_STREQ(first.sImvDescription.c_str(), "Alpha checks");
    EXPECT_EQ(first.nImvState, kImvStateInitialized);
    EXPECT_EQ(first.nImvFlags, kImvFlagMultiPolicy);
    ASSERT_EQ(first.aImvMessageTypes.getSize(), 2u);
    EXPECT_EQ(first.aImvMessageTypes[0], (7u << 8) | 1);
    EXPECT_EQ(first.aImvMessageTypes[1], 0xFFFFFFFFu);
    EXPECT_EQ(infos[1]->nImvID, 1u);
    EXPECT_STREQ(infos[1]->sImvName.c_str(), "Beta");
    EXPECT_EQ(infos[1]->nImvState, kImvStateDisabled);
    EXPECT_EQ(ReferencesOf(infos[0]), 1u) << "the list holds the only reference";
}

TEST_F(EngineModelTest, GetImvInfo_CopyDoesNotFollowLaterChanges)
{
    COxaImv* alpha = AddImv("Alpha");
    alpha->info.aImvMessageTypes.pushBack(0x100);
    qlfRefPtrArray<CImvInfo> infos;
    // A null version pointer is allowed.
    ASSERT_EQ(engine->GetImvInfo(infos, nullptr), TNC_RESULT_SUCCESS);

    {
        // Changes the types under the IMV's lock after the copy was made, and then disables the
        // IMV.
        qlfCriticalSectionLock imvObjectLock(alpha->lock);
        alpha->info.aImvMessageTypes.clear();
        alpha->info.aImvMessageTypes.pushBack(0x200);
        alpha->info.aImvMessageTypes.pushBack(0x300);
    }
    engine->DisableImv(*alpha);

    // The copied entry keeps the state and types it had when GetImvInfo ran.
    EXPECT_EQ(infos[0]->nImvState, kImvStateInitialized);
    ASSERT_EQ(infos[0]->aImvMessageTypes.getSize(), 1u);
    EXPECT_EQ(infos[0]->aImvMessageTypes[0], 0x100u);
}

TEST_F(EngineModelTest, NewEngineStartsFromStoredVersionListNumber)
{
    EXPECT_EQ(engine->imvListVersion, 0u) << "no value stored";

    // Writes VersionListNumber under the product key, and a new engine reads it at construction.
    HKEY product = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &product, nullptr),
              ERROR_SUCCESS);
    // A value near the top of the 32-bit range, to show that the whole value is taken.
    const DWORD kStored = 0xFFFFFFFEu;
    ASSERT_EQ(RegSetValueExA(product, "VersionListNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kStored),
                             sizeof kStored),
              ERROR_SUCCESS);
    RegCloseKey(product);

    qlfRefPtr<CVerimondServerEngine> second(new CVerimondServerEngine);
    EXPECT_EQ(second->imvListVersion, 0xFFFFFFFEu);
}

TEST_F(EngineModelTest, WriteImvListVersion_SkipsNullPointer)
{
    engine->imvListVersion = 9;
    uint32_t version = 0;
    // Writes the engine's version, 9, into the given variable.
    engine->WriteImvListVersion(&version);
    engine->WriteImvListVersion(nullptr);
    EXPECT_EQ(version, 9u);
}

TEST_F(EngineModelTest, NewConnectionTakesCreationTimeFromEngineClock)
{
    // The fixture's time source reads now, so the connection's creation time is the value set
    // here.
    now = kStartTime + 25;
    qlfRefPtr<CTncConnection> connection(new CTncConnection(4, TNC_CONNECTION_STATE_HANDSHAKE));
    EXPECT_EQ(connection->creationTime, kStartTime + 25);
    EXPECT_EQ(connection->connectionId, 4u);
    EXPECT_EQ(connection->state, static_cast<uint32_t>(TNC_CONNECTION_STATE_HANDSHAKE));
    // A new connection starts with neither flag set.
    EXPECT_FALSE(connection->handshakeComplete);
    EXPECT_FALSE(connection->delivering);
}

TEST(VigilorRuleTest, StartsWithoutRecommendation)
{
    qlfRefPtr<CVigilorRule> rule(new CVigilorRule);
    EXPECT_EQ(rule->recommendation, static_cast<uint32_t>(TNC_IMV_ACTION_RECOMMENDATION_NO_RECOMMENDATION));
    EXPECT_EQ(rule->evaluation, static_cast<uint32_t>(TNC_IMV_EVALUATION_RESULT_DONT_KNOW));
    EXPECT_EQ(rule->messageWriter.WritePosition(), 0u);
    EXPECT_EQ(rule->reason.getLength(), 0u);
}

struct MessageTypeCase {
    uint32_t type;
    uint32_t vendorId;
    uint32_t subtype;
};

TEST(MessageTypeTest, SplitsVendorIdAndSubtype)
{
    // The vendor ID is the upper 24 bits and the subtype is the low 8 bits. (7351 << 8) | 3 gives
    // 7351 and 3, and 0xFFFFFF00 gives 0xFFFFFF and 0.
    const MessageTypeCase kCases[] = {
        {0x00000000u, 0x000000u, 0x00u},
        {(7351u << 8) | 0x03u, 7351u, 0x03u},
        {0xFFFFFFFFu, 0xFFFFFFu, 0xFFu},
        {(7u << 8) | 0xFFu, 7u, 0xFFu},
        {0xFFFFFF00u, 0xFFFFFFu, 0x00u},
    };
    for (const MessageTypeCase& sample : kCases) {
        EXPECT_EQ(TncMessageVendorId(sample.type), sample.vendorId) << std::hex << sample.type;
        EXPECT_EQ(TncMessageSubtype(sample.type), sample.subtype) << std::hex << sample.type;
    }
}

}  // namespace
