// The start of a handshake: the connection built from the IMV information, the CREATE and
// HANDSHAKE notifications, the first batch as a round, and the failures that leave no trace.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/handshake_fixture.h"

namespace {

// Adds two helpers to HandshakeFixture: Parse runs ParseImvInformation on its own, on a connection
// it makes itself, and Notifications turns the recorded NotifyConnectionChange calls into triples
// that compare as a whole.
class HandshakeStartTest : public HandshakeFixture {
protected:
    // The connection as ParseImvInformation leaves it, built outside the table.
    qlfRefPtr<CTncConnection> Parse(const Bytes& information, uint32_t& result)
    {
        // ID 5 and state CREATE are set by hand, and the parse result goes back through result
        // unchecked, so each test decides what it expects.
        qlfRefPtr<CTncConnection> connection(new CTncConnection(5, TNC_CONNECTION_STATE_CREATE));
        result = engine->ParseImvInformation(*connection, ToArray(information));
        return connection;
    }

    std::vector<std::vector<uint32_t>> Notifications() const
    {
        // Each call becomes {IMV ID, connection ID, value} in recorded order, so comparing with a
        // literal list checks both which notifications came and their order.
        std::vector<std::vector<uint32_t>> found;
        for (const FakeImvCall& call : fakes.CallsTo("NotifyConnectionChange"))
            found.push_back({call.imvId, call.connectionId, call.value});
        return found;
    }
};

TEST_F(HandshakeStartTest, BeginHandshake_OneImvEmptyBatchCompletesWithUnsetResults)
{
    AddImv("Alpha");
    uint32_t connectionId = 0;
    const RoundAnswer answer = Begin(kOneImvOneRule, {}, connectionId);

    EXPECT_EQ(answer.result, TNC_RESULT_SUCCESS);
    // The first handshake in a fresh fixture is given ID 1, the lowest free slot.
    EXPECT_EQ(connectionId, 1u);
    EXPECT_EQ(answer.version, kImvListVersion);
    // The size is checked on its own before the full comparison, so a wrong length is reported
    // plainly.
    EXPECT_EQ(answer.reply.size(), 100u);
    EXPECT_EQ(answer.reply, kUnsetResultOfRule42);

    using Notes = std::vector<std::vector<uint32_t>>;
    // CREATE must come before HANDSHAKE, both sent to IMV 0 for connection 1.
    EXPECT_EQ(Notifications(), (Notes{{0, 1, TNC_CONNECTION_STATE_CREATE}, {0, 1, TNC_CONNECTION_STATE_HANDSHAKE}}));
    // With an empty batch no message reaches the IMV and no batch ends, yet a recommendation is
    // still asked for exactly once.
    EXPECT_EQ(fakes.CountOf("SolicitRecommendation", 0), 1u);
    EXPECT_EQ(fakes.CountOf("BatchEnding", 0), 0u);
    EXPECT_EQ(fakes.CountOf("ReceiveMessage", 0), 0u);

    CTncConnection* connection = SlotOf(1);
    ASSERT_NE(connection, nullptr);
    // When Begin returns, the stored connection is in HANDSHAKE and complete, so the first call
    // finished the whole handshake.
    EXPECT_EQ(StateOf(*connection), static_cast<uint32_t>(TNC_CONNECTION_STATE_HANDSHAKE));
    EXPECT_TRUE(IsComplete(*connection));
    EXPECT_STREQ(connection->userName.c_str(), "alice");
    EXPECT_STREQ(connection->language.c_str(), "en");

    // Log lines are matched word for word with their level: 5 for the ID assignment, 10 for the
    // state changes and for the zero-length batch, which is logged although no ReceiveMessage call
    // follows.
    EXPECT_TRUE(folder.Logged(5, "Ardentis: Begin TNC Handshake. Assigning Connection ID 1"));
    EXPECT_TRUE(folder.Logged(10, "Ardentis: [Connection ID: 1], Connection State Changed to TNC_CONNECTION_STATE_CREATE."));
    EXPECT_TRUE(
        folder.Logged(10, "Ardentis: [Connection ID: 1] Connection State Changed to TNC_CONNECTION_STATE_HANDSHAKE."));
    EXPECT_TRUE(folder.Logged(10, "Ardentis: TNC ReceiveMessage: Connection ID 1, Length 0."));
}

TEST_F(HandshakeStartTest, ParseImvInformation_LogsEveryElementAndChildTwice)
{
    AddImv("Alpha");
    uint32_t result = 0;
    Parse(kOneImvOneRule, result);
    EXPECT_EQ(result, TNC_RESULT_SUCCESS);
    // The whole log is compared, so parsing writes only these lines: the outer element once, then
    // each child element twice.
    EXPECT_EQ(folder.LogLines(), (std::vector<LogLine>{{10, "Ardentis: Parsing IMV Information: 3315"},
                                                        {10, "Ardentis: TNC Message Inner: 3316"},
                                                        {10, "Ardentis: TNC Message Inner: 3316"},
                                                        {10, "Ardentis: TNC Message Inner: 3317"},
                                                        {10, "Ardentis: TNC Message Inner: 3317"}}));
}

// A parsed rule's fields as plain values, so a whole list of rules compares with one EXPECT_EQ.
struct ExpectedRule {
    uint32_t imvId;
    uint32_t policyNumber;
    std::string policyText;
    std::string policyExtraText;

    bool operator==(const ExpectedRule&) const = default;
};

// One input to ParseImvInformation with the IMV IDs and rules it must yield, each list in order.
struct ParseCase {
    const char* name;
    Bytes information;
    std::vector<uint32_t> imvIds;  // the entries of imvs and imvInfos
    std::vector<ExpectedRule> rules;
};

TEST_F(HandshakeStartTest, ParseImvInformation_BuildsEntriesAndRules)
{
    AddImv("Alpha");
    AddImv("Beta");
    // Loose pieces for building blocks by hand: IMV ID elements for 0 and 1, a rule with number,
    // text and extra text, and one with only a number.
    const Bytes imv0 = Avp(kAvpCodeImvId, UInt32Bytes(0));
    const Bytes imv1 = Avp(kAvpCodeImvId, UInt32Bytes(1));
    const Bytes rule7 = RuleAvp({7, "text", "extra"});
    const Bytes rule8 = RuleAvp({8});
    // 3317 { 8, 3318 "a", then an element whose length field says 4 }.
    const Bytes cutRule = Avp(kAvpCodePolicyRule, Concat({UInt32Bytes(9), Avp(kAvpCodePolicyText, TextBytes("a")),
                                                          FromHex("00000CF7 C0000004")}));
    // The same codes from vendor 9 or without a vendor number.
    const Bytes foreignBlock = FromHex("00000CF3 C0000010 00000009 00000000");
    const Bytes imvIdWithoutVendor = FromHex("00000CF4 40000008");

    // Together the cases fix how rules are bound: a rule belongs to the latest IMV ID read in its
    // own block, every block starts with no current IMV, a rule without one is dropped, a
    // too-short IMV ID is skipped and leaves the current one in place, and one IMV named in two
    // blocks gives two entries.
    const std::vector<ParseCase> cases = {
        {"empty", {}, {}, {}},
        {"two rules", ImvInformation({{0, {{7, "text", "extra"}, {8}}}}), {0}, {{0, 7, "text", "extra"}, {0, 8, "", ""}}},
        {"same IMV in two blocks", ImvInformation({{0, {{7}}}, {0, {{8}}}}), {0, 0}, {{0, 7, "", ""}, {0, 8, "", ""}}},
        {"two IMVs in one block", Avp(kAvpCodeImv, Concat({imv0, rule8, imv1, rule7})), {0, 1},
         {{0, 8, "", ""}, {1, 7, "text", "extra"}}},
        {"rule before any IMV", Avp(kAvpCodeImv, Concat({rule7, imv1, rule8})), {1}, {{1, 8, "", ""}}},
        {"rule after a short IMV ID", Avp(kAvpCodeImv, Concat({imv1, Avp(kAvpCodeImvId, FromHex("000000")), rule8})),
         {1},
         {{1, 8, "", ""}}},
        {"each block starts without an IMV", Concat({Avp(kAvpCodeImv, imv1), Avp(kAvpCodeImv, rule8)}), {1}, {}},
        {"rule of fewer than 4 bytes", Avp(kAvpCodeImv, Concat({imv0, Avp(kAvpCodePolicyRule, FromHex("000001"))})),
         {0},
         {}},
        {"rule cut off inside", Avp(kAvpCodeImv, Concat({imv0, cutRule})), {0}, {{0, 9, "a", ""}}},
        {"later text replaces earlier",
         Avp(kAvpCodeImv, Concat({imv0, Avp(kAvpCodePolicyRule, Concat({UInt32Bytes(3), Avp(kAvpCodePolicyText, TextBytes("old")),
                                                                         Avp(kAvpCodePolicyText, TextBytes("new"))}))})),
         {0},
         {{0, 3, "new", ""}}},
        {"foreign block and IMV ID without vendor",
         Concat({foreignBlock, Avp(kAvpCodeImv, Concat({imvIdWithoutVendor, rule7}))}), {}, {}},
        {"malformed element ends the walk", Concat({ImvInformation({{1, {{8}}}}), FromHex("00000CF3 C0000004"),
                                                    ImvInformation({{0, {{7}}}})}),
         {1},
         {{1, 8, "", ""}}},
    };

    // Every case, the malformed ones too, must return success; failures show only as entries or
    // rules left out, and a malformed outer element stops the walk, so the later block for IMV 0
    // is never read.
    for (const ParseCase& parseCase : cases) {
        SCOPED_TRACE(parseCase.name);
        uint32_t result = 0;
        qlfRefPtr<CTncConnection> connection = Parse(parseCase.information, result);
        EXPECT_EQ(result, TNC_RESULT_SUCCESS);

        std::vector<uint32_t> imvIds;
        for (uint32_t i = 0; i < connection->imvs.getSize(); ++i) {
            // Each entry needs an imvInfos partner with the same ID at the same index, and must be
            // the very IMV object the engine holds under that ID.
            imvIds.push_back(connection->imvs[i]->info.nImvID);
            ASSERT_LT(i, connection->imvInfos.getSize());
            EXPECT_EQ(connection->imvInfos[i]->imvId, connection->imvs[i]->info.nImvID);
            EXPECT_EQ(connection->imvs[i], engine->imvs[connection->imvs[i]->info.nImvID]);
        }
        EXPECT_EQ(imvIds, parseCase.imvIds);
        // imvInfos and multiPolicy run in step with imvs, and every multiPolicy flag starts false.
        EXPECT_EQ(connection->imvInfos.getSize(), connection->imvs.getSize());
        ASSERT_EQ(connection->multiPolicy.getSize(), connection->imvs.getSize());
        for (bool flag : connection->multiPolicy)
            EXPECT_FALSE(flag);

        std::vector<ExpectedRule> rules;
        // A new rule carries only what was parsed: no recommendation, evaluation DONT_KNOW, an
        // empty message writer and no reason.
        for (CVigilorRule* rule : connection->rules) {
            rules.push_back({rule->imvId, rule->policyNumber, rule->policyText.c_str(), rule->policyExtraText.c_str()});
            EXPECT_EQ(rule->recommendation, static_cast<uint32_t>(TNC_IMV_ACTION_RECOMMENDATION_NO_RECOMMENDATION));
            EXPECT_EQ(rule->evaluation, static_cast<uint32_t>(TNC_IMV_EVALUATION_RESULT_DONT_KNOW));
            EXPECT_EQ(rule->messageWriter.WritePosition(), 0u);
            EXPECT_EQ(rule->reason.getLength(), 0u);
        }
        EXPECT_EQ(rules, parseCase.rules);
    }
}

TEST_F(HandshakeStartTest, ParseImvInformation_ShortImvIdIsLoggedOnceAndIgnored)
{
    AddImv("Alpha");
    uint32_t result = 0;
    Parse(Avp(kAvpCodeImv, Avp(kAvpCodeImvId, FromHex("0000"))), result);
    EXPECT_EQ(result, TNC_RESULT_SUCCESS);
    // For this two-byte IMV ID the second line for the 3316 element is replaced by the missing-ID
    // line, and the block gives no entry.
    EXPECT_EQ(folder.LogLines(), (std::vector<LogLine>{{10, "Ardentis: Parsing IMV Information: 3315"},
                                                        {10, "Ardentis: TNC Message Inner: 3316"},
                                                        {10, "Ardentis: Missing IMV ID, ignoring IMV info"}}));
}

TEST_F(HandshakeStartTest, BeginHandshake_EmptyImvInformationCompletesWithEmptyReply)
{
    AddImv("Alpha");
    uint32_t connectionId = 0;
    // Empty IMV information gives no entries, so no IMV is notified or asked for a recommendation;
    // the handshake still gets ID 1, an empty reply, and is complete at once.
    const RoundAnswer answer = Begin({}, {}, connectionId);
    EXPECT_EQ(answer.result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(connectionId, 1u);
    EXPECT_TRUE(answer.reply.empty());
    EXPECT_TRUE(fakes.CallsTo("NotifyConnectionChange").empty());
    EXPECT_TRUE(fakes.CallsTo("SolicitRecommendation").empty());
    ASSERT_NE(SlotOf(1), nullptr);
    EXPECT_TRUE(IsComplete(*SlotOf(1)));
}

TEST_F(HandshakeStartTest, BeginHandshake_UnknownImvIdFailsAndLeavesTheSlotFree)
{
    AddImv("Alpha");
    uint32_t connectionId = 0;
    // The second block names IMV 1, but only Alpha, with ID 0, is installed, so parsing fails.
    const RoundAnswer failed = Begin(ImvInformation({{0, {{1}}}, {1, {{2}}}}), {}, connectionId);
    EXPECT_EQ(failed.result, TNC_RESULT_INVALID_PARAMETER);
    // On failure neither output is written and the slot chosen for the attempt stays empty, with
    // no CREATE sent to anyone.
    EXPECT_EQ(connectionId, kUnwrittenId);
    EXPECT_EQ(failed.version, 0xDEADBEEFu);
    EXPECT_TRUE(failed.reply.empty());
    EXPECT_EQ(SlotOf(1), nullptr);
    EXPECT_TRUE(fakes.CallsTo("NotifyConnectionChange").empty());
    // The level-0 error still names ID 1, the ID picked before parsing began.
    EXPECT_TRUE(folder.Logged(0, "Ardentis: Error: Error parsing IMV Information from Stravon. Connection ID 1"));

    // A following good handshake gets ID 1, so the failed attempt kept nothing.
    const RoundAnswer next = Begin(kOneImvOneRule, {}, connectionId);
    EXPECT_EQ(next.result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(connectionId, 1u);
}

TEST_F(HandshakeStartTest, BeginHandshake_WithoutConnectionIdOutputChangesNothing)
{
    AddImv("Alpha");
    qlfDumbStringImp<char> text;
    qlfArray<unsigned char> reply;
    uint32_t version = 0;
    // The connection ID pointer is null, so the call fails at once: version is untouched, the
    // table keeps its size of 1, and not even the opening log line is written.
    EXPECT_EQ(engine->BeginHandshake(0, text, text, ToArray(kOneImvOneRule), {}, nullptr, &version, reply),
              TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(engine->connections.getSize(), 1u);
    EXPECT_TRUE(folder.LogLines().empty());
}

TEST_F(HandshakeStartTest, BeginHandshake_GivesTheLowestFreeIdAgainAfterDelete)
{
    AddImv("Alpha");
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t third = 0;
    ASSERT_EQ(Begin(kOneImvOneRule, {}, first).result, TNC_RESULT_SUCCESS);
    ASSERT_EQ(Begin(kOneImvOneRule, {}, second).result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);

    // Deleting connection 1 while 2 is live frees slot 1, and the next handshake takes it rather
    // than slot 3.
    EXPECT_EQ(Delete(1), TNC_RESULT_SUCCESS);
    EXPECT_EQ(SlotOf(1), nullptr);
    ASSERT_EQ(Begin(kOneImvOneRule, {}, third).result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(third, 1u);
    EXPECT_NE(SlotOf(2), nullptr);
}

// The first handshake's slot is emptied and handed to a second handshake while its CREATE
// notification runs: the first fails without touching the second.
TEST_F(HandshakeStartTest, BeginHandshake_ConnectionGoneDuringNotificationLeavesTheSlotsNewOwnerAlone)
{
    AddImv("Alpha");
    bool replaced = false;
    uint32_t secondId = 0;
    // The hook runs on every fake call; at the first notification it removes that connection and
    // starts a new handshake, which takes the freed slot 1, and the flag keeps the nested
    // handshake's own notifications from doing this again.
    fakes.SetHook([&](const FakeImvCall& call) {
        if (call.entryPoint != "NotifyConnectionChange" || replaced)
            return;
        replaced = true;
        engine->RemoveConnection(call.connectionId);
        EXPECT_EQ(Begin(kOneImvOneRule, {}, secondId).result, TNC_RESULT_SUCCESS);
    });

    uint32_t firstId = 0;
    const RoundAnswer first = Begin(kOneImvOneRule, {}, firstId);
    // Back in the first Begin its connection is no longer in slot 1, so it fails without writing
    // any output.
    EXPECT_EQ(first.result, TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(firstId, kUnwrittenId);
    EXPECT_EQ(first.version, 0xDEADBEEFu);
    EXPECT_EQ(secondId, 1u);

    CTncConnection* second = SlotOf(1);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(IsComplete(*second));
    // CREATE for the first, CREATE and HANDSHAKE for the second; no DELETE for anyone.
    using Notes = std::vector<std::vector<uint32_t>>;
    EXPECT_EQ(Notifications(), (Notes{{0, 1, TNC_CONNECTION_STATE_CREATE},
                                      {0, 1, TNC_CONNECTION_STATE_CREATE},
                                      {0, 1, TNC_CONNECTION_STATE_HANDSHAKE}}));
    // Only the second handshake reached the recommendation step.
    EXPECT_EQ(fakes.CountOf("SolicitRecommendation", 0), 1u);
}

TEST_F(HandshakeStartTest, BeginHandshake_FirstBatchIsDeliveredAsARound)
{
    COxaImv* imv = AddImv("Alpha");
    // Alpha takes type 0x701, so the message in the first batch is delivered to it.
    SetMessageTypes(imv, {0x00000701});
    uint32_t connectionId = 0;
    const RoundAnswer answer = Begin(kOneImvOneRule, MessageBatch({{0x00000701, TextBytes("hello")}}), connectionId);
    EXPECT_EQ(answer.result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(answer.reply, kUnsetResultOfRule42);
    // The batch is handled within Begin as a full round: one ReceiveMessage with the payload for
    // connection 1, then one BatchEnding, and the reply matches the empty-batch case.
    const std::vector<FakeImvCall> delivered = fakes.CallsTo("ReceiveMessage");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].connectionId, 1u);
    EXPECT_EQ(delivered[0].message, TextBytes("hello"));
    EXPECT_EQ(fakes.CountOf("BatchEnding", 0), 1u);
}

}  // namespace
