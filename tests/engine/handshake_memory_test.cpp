// What live handshakes hold, counted against one budget: through real plug-ins, a handshake takes
// its share when it begins, one that does not fit is refused before any IMV hears of it, and
// every way a handshake ends gives its share back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/engine_clock.h"
#include "engine/handshake_memory_budget.h"
#include "tests/engine/plugins/plugin_engine_fixture.h"

namespace {

// The largest IMV information the front end passes on, 1 MiB, made only of rules without texts:
// the most a handshake can hold.
Bytes LargestImvInformation()
{
    constexpr size_t kLimit = 1 << 20;
    const Bytes imvId = Avp(kAvpCodeImvId, UInt32Bytes(0));
    const Bytes rule = Avp(kAvpCodePolicyRule, UInt32Bytes(7));
    Bytes children = imvId;
    // Adds 16-byte rule elements, each the size of those in kOneImvOneRule, for as long as the
    // outer element, with its header and all its children, stays within 1 MiB. The result lies
    // within 16 bytes of the limit, which the README test checks.
    while (kAvpVendorHeaderLength + children.size() + rule.size() <= kLimit)
        children.insert(children.end(), rule.begin(), rule.end());
    return Avp(kAvpCodeImv, children);
}

// IMV 0 with rule 5, which carries both texts, and rule 6, which carries none.
const Bytes kTwoRulesWithTexts = ImvInformation({{0, {{5, "corporate laptops", "disk encryption"}, {6}}}});

class HandshakeMemory : public PluginEngineFixture {
protected:
    // The budget is process-wide, so a share left by an earlier test would throw off every Held()
    // comparison here.
    void SetUp() override { ASSERT_EQ(0u, handshakeMemoryBudget.Held()) << "a handshake of an earlier test lives on"; }
    // Tests lower the limit, so the default is put back for the next test.
    void TearDown() override { handshakeMemoryBudget.SetLimit(kDefaultHandshakeMemoryBytes); }

    qlfRefPtr<CVerimondServerEngine> Start(const std::string& mode = "", const char* plugin = TEST_IMV_PATH)
    {
        imvs.Install("Policy", mode, plugin);
        EXPECT_EQ(TNC_RESULT_SUCCESS, StartEngine());
        return CurrentEngine();
    }

    // What one handshake of that IMV information holds: begun once and closed again.
    static uint64_t ShareOf(CVerimondServerEngine& engine, const Bytes& information)
    {
        // Reads the budget's whole Held() as this one handshake's share, which holds only while no
        // other handshake is live.
        const ApplianceAnswer begun = BeginOn(engine, information, {});
        EXPECT_EQ(TNC_RESULT_SUCCESS, begun.result);
        const uint64_t share = handshakeMemoryBudget.Held();
        // Closed at once, so the budget is empty again before the next measurement.
        Close(engine, begun.connectionId);
        return share;
    }

    static uint32_t Close(CVerimondServerEngine& engine, uint32_t connectionId)
    {
        qlfArray<unsigned char> attributes;
        qlfArray<unsigned char> reply;
        return engine.NotifyConnectionChange(connectionId, TNC_CONNECTION_STATE_DELETE, attributes, nullptr, reply);
    }
};

TEST_F(HandshakeMemory, Share_IsWhatTheConnectionAllocatedAndGrowsWithItsRulesAndTexts)
{
    qlfRefPtr<CVerimondServerEngine> engine = Start();
    const ApplianceAnswer begun = BeginOn(*engine, kTwoRulesWithTexts, {});
    ASSERT_EQ(TNC_RESULT_SUCCESS, begun.result);
    qlfRefPtr<CTncConnection> connection;
    ASSERT_EQ(TNC_RESULT_SUCCESS, engine->LookUpConnection(begun.connectionId, connection));
    // The budget's total equals this connection's count only because it is the one live handshake.
    EXPECT_EQ(connection->AllocatedBytes(), handshakeMemoryBudget.Held());
    EXPECT_EQ(connection->AllocatedBytes(), connection->memory.Held());
    connection.reset();
    Close(*engine, begun.connectionId);

    // Each rule costs its object with the allocator's header; each text its block.
    const uint64_t noRules = ShareOf(*engine, ImvInformation({{0, {}}}));
    const uint64_t oneRule = ShareOf(*engine, ImvInformation({{0, {{5}}}}));
    const uint64_t oneRuleWithText = ShareOf(*engine, ImvInformation({{0, {{5, std::string(100, 't')}}}}));
    // One rule costs a block for its object plus a block for a pointer to it. On 64-bit the 8-byte
    // pointer takes HeapBlockBytes(8) = 32.
    EXPECT_EQ(oneRule - noRules, HeapBlockBytes(sizeof(CVigilorRule)) + HeapBlockBytes(sizeof(CVigilorRule*)));
    // The 100 text bytes plus one, 101 requested, round up to a 112-byte block.
    EXPECT_EQ(oneRuleWithText - oneRule, HeapBlockBytes(101));
    EXPECT_LT(oneRule, 1024u) << "the README's figure for one IMV with one rule";
    EXPECT_EQ(0u, handshakeMemoryBudget.Held());
}

// The allocator's blocks as glibc sizes them on a 64-bit system.
TEST(HeapBlockBytesTest, RoundsUpWithTheHeaderAndNeverGivesLessThanTheSmallestChunk)
{
    // Each case adds an 8-byte header and rounds up to 16, with at least 32. For example, 25 + 8 =
    // 33 gives 48, and 4097 + 8 = 4105 gives 4112.
    const std::vector<std::pair<uint64_t, uint64_t>> cases = {
        {0, 32}, {1, 32}, {24, 32}, {25, 48}, {40, 48}, {41, 64}, {248, 256}, {4097, 4112}};
    for (const auto& [requested, block] : cases)
        EXPECT_EQ(block, HeapBlockBytes(requested)) << requested;
}

TEST_F(HandshakeMemory, BudgetAtItsBoundAndJustPast_AdmitsOrRefusesTheLastHandshake)
{
    qlfRefPtr<CVerimondServerEngine> engine = Start();
    const uint64_t share = ShareOf(*engine, kTwoRulesWithTexts);
    struct Case {
        uint64_t limit;
        bool secondFits;
    };
    // A limit of exactly two shares admits the second handshake; one byte less refuses it.
    for (const Case& row : {Case{2 * share, true}, Case{2 * share - 1, false}}) {
        handshakeMemoryBudget.SetLimit(row.limit);
        const ApplianceAnswer first = BeginOn(*engine, kTwoRulesWithTexts, {});
        ASSERT_EQ(TNC_RESULT_SUCCESS, first.result);
        // Counted before the second attempt, so the refusal can be shown to have reached no IMV.
        const size_t creates = imvs.CallsOf("Policy", "NotifyConnectionChange").size();

        const ApplianceAnswer second = BeginOn(*engine, kTwoRulesWithTexts, {});
        if (row.secondFits) {
            EXPECT_EQ(TNC_RESULT_SUCCESS, second.result);
            EXPECT_EQ(row.limit, handshakeMemoryBudget.Held());
            Close(*engine, second.connectionId);
            Close(*engine, first.connectionId);
            continue;
        }
        EXPECT_EQ(kResultHandshakeMemoryFull, second.result);
        EXPECT_EQ(0xDEADBEEFu, second.connectionId) << "the output ID is left as it was";
        EXPECT_EQ(share, handshakeMemoryBudget.Held());
        EXPECT_EQ(creates, imvs.CallsOf("Policy", "NotifyConnectionChange").size()) << "no IMV heard of it";
        // The refused attempt is named ID 2 because slot 1 holds the first handshake.
        EXPECT_TRUE(folder.Logged(1, "Ardentis: Error: The live handshakes would hold more than " +
                                         std::to_string(row.limit) + " bytes with this one. Connection ID 2"));
        // Its slot stayed free, and the first handshake's share comes back with it.
        Close(*engine, first.connectionId);
        const ApplianceAnswer again = BeginOn(*engine, kTwoRulesWithTexts, {});
        EXPECT_EQ(TNC_RESULT_SUCCESS, again.result);
        // ID 1 again: the refused attempt kept no slot, and the first handshake's slot was freed
        // by Close.
        EXPECT_EQ(1u, again.connectionId);
        Close(*engine, again.connectionId);
    }
    EXPECT_EQ(0u, handshakeMemoryBudget.Held());
}

// The budget the server runs with, 256 MiB: the other live handshakes stand in as a reservation of
// what they would hold, so that the test holds only one handshake.
TEST_F(HandshakeMemory, DefaultBudgetAtItsBoundAndJustPast_AdmitsOrRefusesTheLastHandshake)
{
    qlfRefPtr<CVerimondServerEngine> engine = Start();
    const uint64_t share = ShareOf(*engine, kTwoRulesWithTexts);
    // 256 MiB, that is 256 × 1048576 bytes.
    constexpr uint64_t kReadmeBudget = 268435456;
    struct Case {
        uint64_t heldByOthers;
        bool fits;
    };
    // Others holding the budget minus one share leaves exactly room for this handshake; one byte
    // more refuses it.
    for (const Case& row : {Case{kReadmeBudget - share, true}, Case{kReadmeBudget - share + 1, false}}) {
        // The reservation stands for other live handshakes and takes no connection slot, so the
        // refused attempt is ID 1. It is released below in both rows.
        ASSERT_TRUE(handshakeMemoryBudget.Reserve(row.heldByOthers)) << row.heldByOthers;
        const ApplianceAnswer begun = BeginOn(*engine, kTwoRulesWithTexts, {});
        if (row.fits) {
            EXPECT_EQ(TNC_RESULT_SUCCESS, begun.result);
            EXPECT_EQ(kReadmeBudget, handshakeMemoryBudget.Held());
            Close(*engine, begun.connectionId);
        } else {
            EXPECT_EQ(kResultHandshakeMemoryFull, begun.result);
            EXPECT_TRUE(folder.Logged(1, "Ardentis: Error: The live handshakes would hold more than 268435456 bytes "
                                         "with this one. Connection ID 1"));
        }
        handshakeMemoryBudget.Release(row.heldByOthers);
    }
    EXPECT_EQ(0u, handshakeMemoryBudget.Held());
}

TEST_F(HandshakeMemory, AcceptedHandshake_GoesOnWhenTheBudgetIsFull)
{
    qlfRefPtr<CVerimondServerEngine> engine = Start("types=1cb701 answer=delivery");
    const uint64_t share = ShareOf(*engine, kTwoRulesWithTexts);
    // A limit of exactly one share: the first handshake fills it, and any other begin is refused.
    handshakeMemoryBudget.SetLimit(share);
    const ApplianceAnswer begun = BeginOn(*engine, kTwoRulesWithTexts, {});
    ASSERT_EQ(TNC_RESULT_SUCCESS, begun.result);
    EXPECT_EQ(kResultHandshakeMemoryFull, BeginOn(*engine, kOneImvOneRule, {}).result);

    // A smaller budget than it holds takes nothing from it.
    handshakeMemoryBudget.SetLimit(share / 2);
    // The message type matches the one in the mode string given to Start.
    const Bytes hello = MessageBatch({{0x1CB701, TextBytes("hello")}});
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(TNC_RESULT_SUCCESS, ReceiveOn(*engine, begun.connectionId, hello).result) << round;
    EXPECT_EQ(share, handshakeMemoryBudget.Held());
}

// Every way a handshake leaves the table gives its share back.
TEST(HandshakeMemoryEnds, EveryEndOfAHandshake_GivesItsShareBack)
{
    struct Case {
        const char* name;
        const char* plugin;
        std::function<void(CVerimondServerEngine&, uint32_t connectionId)> end;
    };
    // Static so that the captureless time-source lambda can read it.
    static std::atomic<int64_t> now{0};
    const std::vector<Case> cases = {
        {"DELETE", TEST_IMV_PATH,
         [](CVerimondServerEngine& engine, uint32_t id) {
             qlfArray<unsigned char> attributes;
             qlfArray<unsigned char> reply;
             engine.NotifyConnectionChange(id, TNC_CONNECTION_STATE_DELETE, attributes, nullptr, reply);
         }},
        {"stale sweep", TEST_IMV_PATH,
         [](CVerimondServerEngine&, uint32_t) {
             // Puts the engine clock a fixed 601 ahead of its current time for the sweep, then
             // restores the real clock so later cases are not affected.
             now = EngineTime() + 601;
             SetEngineTimeSource([] { return now.load(); });
             EXPECT_EQ(TNC_RESULT_SUCCESS, SweepStaleConnections());
             SetEngineTimeSource(nullptr);
         }},
        // Without TNC_IMV_SolicitRecommendation the first round fails and removes the handshake.
        {"failed solicitation", TEST_IMV_NO_OPTIONAL_PATH, [](CVerimondServerEngine&, uint32_t) {}},
        {"reload", TEST_IMV_PATH, [](CVerimondServerEngine&, uint32_t) { EXPECT_EQ(0u, ReloadEngine()); }},
        {"stop", TEST_IMV_PATH, [](CVerimondServerEngine&, uint32_t) { EXPECT_EQ(0u, StopEngine()); }},
    };
    ASSERT_EQ(0u, handshakeMemoryBudget.Held());
    for (const Case& row : cases) {
        // Each case gets its own scope, plug-in and engine, and ends with the budget back at zero.
        PluginEngineScope scope;
        scope.imvs.Install("Policy", "", row.plugin);
        ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine()) << row.name;
        qlfRefPtr<CVerimondServerEngine> engine = CurrentEngine();
        const ApplianceAnswer begun = BeginOn(*engine, kTwoRulesWithTexts, {});
        // The failed-solicitation case may be refused here; its end does nothing, and the budget
        // must still come back to zero.
        if (begun.result == TNC_RESULT_SUCCESS) {
            EXPECT_NE(0u, handshakeMemoryBudget.Held()) << row.name;
        }
        row.end(*engine, begun.connectionId);
        EXPECT_EQ(0u, handshakeMemoryBudget.Held()) << row.name;
    }
}

// The figures the README gives: the largest handshake holds at most 16.6 MiB, and the default
// budget of 256 MiB takes 15 of them.
TEST_F(HandshakeMemory, LargestHandshakeAndDefaultBudget_AreWhatTheReadmeSays)
{
    // The default limit is in force, because TearDown restores it after every test.
    EXPECT_EQ(uint64_t{256} << 20, handshakeMemoryBudget.Limit());
    qlfRefPtr<CVerimondServerEngine> engine = Start();
    const Bytes largest = LargestImvInformation();
    ASSERT_LE(largest.size(), size_t{1} << 20);
    // Within 16 bytes of 1 MiB, so one more rule would not have fitted.
    ASSERT_GT(largest.size() + 16, size_t{1} << 20);

    qlfDumbStringImp<char> user;
    // 4096-byte user and language names, to go with the largest IMV information.
    user = std::string(4096, 'u').c_str();
    qlfDumbStringImp<char> language;
    language = std::string(4096, 'l').c_str();
    qlfArray<unsigned char> reply;
    uint32_t connectionId = 0;
    uint32_t version = 0;
    ASSERT_EQ(TNC_RESULT_SUCCESS,
              engine->BeginHandshake(0, user, language, ToArray(largest), {}, &connectionId, &version, reply));
    const uint64_t largestShare = handshakeMemoryBudget.Held();
    EXPECT_GT(largestShare, uint64_t{16} << 20);
    // At most 16.6 MiB, written as 166 MiB / 10 in whole bytes.
    EXPECT_LE(largestShare, (uint64_t{166} << 20) / 10);
    // Fifteen such handshakes fit in the default budget; sixteen would not.
    EXPECT_LE(15 * largestShare, handshakeMemoryBudget.Limit());
    EXPECT_GT(16 * largestShare, handshakeMemoryBudget.Limit());
}

}  // namespace
