// Rounds of a handshake: which IMVs see which messages, batch endings, the multi-round reply
// with the queued messages, the solicitation, the completed handshake, and the replies that
// would outgrow an AVP length.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/handshake_fixture.h"

namespace {

// 0x701, which the delivery log shows as Message Type 1793.
constexpr uint32_t kType7Sub1 = (7u << 8) | 1u;

// Adds a connection seeded with one rule, and a count of ReceiveMessage calls per IMV.
class MessageDeliveryTest : public HandshakeFixture {
protected:
    // A connection of IMV 0 (named "Alpha") with the rule of kOneImvOneRule, started with an
    // empty CREATE-state table entry; the first round is the test's own.
    qlfRefPtr<CTncConnection> StartWithRule(COxaImv* imv, uint32_t policyNumber = 42)
    {
        qlfRefPtr<CTncConnection> connection = AddConnection({imv});
        qlfRefPtr<CVigilorRule> rule(new CVigilorRule);
        // The default 42 is the policy number that the kUnsetResultOfRule42 replies expect. The
        // rule's imvId ties it to the given IMV.
        rule->policyNumber = policyNumber;
        rule->imvId = imv->info.nImvID;
        connection->rules.pushBack(rule.get());
        return connection;
    }

    // Counts only calls since the last fakes.Reset, which is why the wildcard test resets for each
    // case.
    size_t Delivered(uint32_t imvId) const { return fakes.CountOf("ReceiveMessage", imvId); }
};

// reported is a type the IMV registers, message is the type a batch carries, and delivered says
// whether ReceiveMessage should be called.
struct WildcardCase {
    uint32_t reported;
    uint32_t message;
    bool delivered;
};

TEST_F(MessageDeliveryTest, ReceiveMessage_WildcardsMatchOnlyInReportedTypes)
{
    // A reported 0xFFFFFFFF matches any message. A low byte of 0xFF matches any low byte under the
    // same upper 24 bits, and upper bits of 0xFFFFFF match any upper bits with the same low byte.
    // Wildcard bits in the message type itself match only the same wildcard reported, so 0x7FF and
    // 0xFFFFFF01 never reach an IMV that reported only 0x701.
    const std::vector<WildcardCase> kCases = {
        {0xFFFFFFFFu, kType7Sub1, true},
        {0xFFFFFFFFu, 0x00000000u, true},
        {(7u << 8) | 0xFFu, kType7Sub1, true},
        {(7u << 8) | 0xFFu, (7u << 8) | 0xFEu, true},
        {(7u << 8) | 0xFFu, (8u << 8) | 1u, false},
        {(0xFFFFFFu << 8) | 1u, (9u << 8) | 1u, true},
        {(0xFFFFFFu << 8) | 1u, (9u << 8) | 2u, false},
        {kType7Sub1, kType7Sub1, true},
        {kType7Sub1, (7u << 8) | 2u, false},
        {kType7Sub1, (7u << 8) | 0xFFu, false},
        {(7u << 8) | 0xFFu, (7u << 8) | 0xFFu, true},
        {kType7Sub1, (0xFFFFFFu << 8) | 1u, false},
        {(0xFFFFFFu << 8) | 1u, (0xFFFFFFu << 8) | 1u, true},
    };
    COxaImv* imv = AddImv("Alpha");
    for (const WildcardCase& wildcard : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "reported " << wildcard.reported << " message "
                                        << wildcard.message);
        // A fresh fakes log and a new connection per case keep Delivered(0) counting only this
        // case's message. The connection ID is read back rather than assumed.
        fakes.Reset();
        SetMessageTypes(imv, {wildcard.reported});
        qlfRefPtr<CTncConnection> connection = AddConnection({imv});
        EXPECT_EQ(Receive(connection->connectionId, MessageBatch({{wildcard.message, {}}})).result,
                  TNC_RESULT_SUCCESS);
        EXPECT_EQ(Delivered(0), wildcard.delivered ? 1u : 0u);
    }
}

TEST_F(MessageDeliveryTest, ReceiveMessage_EachImvGetsEachMessageOnceInBatchOrder)
{
    COxaImv* alpha = AddImv("Alpha");
    COxaImv* beta = AddImv("Beta");
    COxaImv* gamma = AddImv("Gamma");
    // Alpha reports 0x701 three ways yet receives each message once. Beta matches only the second
    // message and Gamma matches none. The calls go message by message, each in IMV order, and all
    // three IMVs get BatchEnding, Gamma included.
    SetMessageTypes(alpha, {kType7Sub1, (7u << 8) | 0xFFu, 0xFFFFFFFFu});
    SetMessageTypes(beta, {(7u << 8) | 2u});
    SetMessageTypes(gamma, {});
    qlfRefPtr<CTncConnection> connection = AddConnection({alpha, beta, gamma});

    const RoundAnswer answer = Receive(1, MessageBatch({{kType7Sub1, TextBytes("one")}, {(7u << 8) | 2u, TextBytes("two!")}}));
    EXPECT_EQ(answer.result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(answer.version, kImvListVersion);

    const std::vector<FakeImvCall> calls = fakes.CallsTo("ReceiveMessage");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].imvId, 0u);
    EXPECT_EQ(calls[0].value, kType7Sub1);
    EXPECT_EQ(calls[0].message, TextBytes("one"));
    EXPECT_EQ(calls[1].imvId, 0u);
    EXPECT_EQ(calls[1].message, TextBytes("two!"));
    EXPECT_EQ(calls[2].imvId, 1u);
    EXPECT_EQ(calls[2].connectionId, 1u);
    EXPECT_EQ(calls[2].value, (7u << 8) | 2u);
    EXPECT_EQ(fakes.CallsTo("BatchEnding").size(), 3u);
    EXPECT_TRUE(folder.Logged(
        8, "Ardentis: [Connection ID: 1] TNC Message Payload of Message Type: 1793 being passed to IMV: Alpha"));
    EXPECT_TRUE(folder.Logged(10, "Ardentis: Number of TNC messages processed: 2"));
    EXPECT_TRUE(folder.Logged(10, "Ardentis: [Connection ID: 1] Indicating TNC Message Batch Ending to IMV: Gamma"));
}

TEST_F(MessageDeliveryTest, ReceiveMessage_ImvWithoutReceiveEntryPointSeesNothing)
{
    COxaImv* imv = AddImv("Alpha");
    SetMessageTypes(imv, {0xFFFFFFFFu});
    // Without the entry point the IMV is skipped with no delivery log line, but the batch ending
    // still reaches it.
    imv->pfnReceiveMessage = nullptr;
    AddConnection({imv});
    EXPECT_EQ(Receive(1, MessageBatch({{kType7Sub1, {}}})).result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(fakes.CallsTo("ReceiveMessage").size(), 0u);
    for (const LogLine& line : folder.LogLines())
        EXPECT_EQ(line.message.find("being passed"), std::string::npos) << line.message;
    EXPECT_EQ(fakes.CountOf("BatchEnding", 0), 1u);
}

TEST_F(MessageDeliveryTest, ReceiveMessage_WalksForeignBatchesAndSkipsForeignOrShortMessages)
{
    COxaImv* imv = AddImv("Alpha");
    SetMessageTypes(imv, {0xFFFFFFFFu});
    AddConnection({imv});
    // A 3300 of vendor 9: a 3303 of vendor 9, a 3303 of 3 payload bytes, a good 3303; then a
    // 3300 ended by a malformed child, and a malformed element that ends the batch.
    const Bytes foreignMessage = FromHex("00000CE7 C0000010 00000009 00000701");
    const Bytes shortMessage = FromHex("00000CE7 C000000F 00001CB7 00000700");
    const Bytes good = MessageAvp({kType7Sub1, TextBytes("ok")});
    const Bytes foreignBatchPayload = Concat({foreignMessage, shortMessage, good});
    Bytes foreignBatch = FromHex("00000CE4 C0000000 00000009");
    // The 3300's length sits in a single byte, index 7 of its 12-byte header. It is set to the
    // header plus the payload, which holds only while that total stays under 256.
    foreignBatch[7] = static_cast<unsigned char>(12 + foreignBatchPayload.size());
    foreignBatch = Concat({foreignBatch, foreignBatchPayload});
    const Bytes cutBatch = Avp(kAvpCodeMessageBatch, Concat({good, FromHex("00000CE7 C0000005")}));
    const Bytes batch = Concat({foreignBatch, cutBatch, FromHex("00000CE4 C0000004"), MessageBatch({{kType7Sub1, {}}})});

    // Only the good message inside each of the two batches is delivered. The malformed element
    // after them ends the walk, so the final batch is never reached.
    EXPECT_EQ(Receive(1, batch).result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(Delivered(0), 2u);
    EXPECT_TRUE(folder.Logged(10, "Ardentis: Number of TNC messages processed: 2"));
    EXPECT_TRUE(folder.Logged(10, "Ardentis: TNC Parser outer: 3300"));
    EXPECT_TRUE(folder.Logged(10, "Ardentis: TNC Message Inner: 3303"));
}

TEST_F(MessageDeliveryTest, ReceiveMessage_BatchWithoutMessagesSolicitsAtOnce)
{
    COxaImv* imv = AddImv("Alpha");
    SetMessageTypes(imv, {0xFFFFFFFFu});
    qlfRefPtr<CTncConnection> connection = StartWithRule(imv);
    fakes.SetHook([&](const FakeImvCall& call) {
        // Outside a delivery pass the engine refuses queued messages.
        if (call.entryPoint == "SolicitRecommendation") {
            EXPECT_EQ(Send(call, {kType7Sub1, {}}), static_cast<uint32_t>(TNC_RESULT_ILLEGAL_OPERATION));
        }
    });
    // An empty batch skips delivery and batch endings altogether. The IMV is solicited at once,
    // and the reply is only the rule's unset result, ending the handshake.
    const RoundAnswer answer = Receive(1, Avp(kAvpCodeMessageBatch, {}));
    EXPECT_EQ(answer.result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(answer.reply, kUnsetResultOfRule42);
    EXPECT_TRUE(fakes.CallsTo("BatchEnding").empty());
    EXPECT_EQ(fakes.CountOf("SolicitRecommendation", 0), 1u);
    EXPECT_TRUE(IsComplete(*connection));
    EXPECT_TRUE(folder.Logged(10, "Ardentis: Number of TNC messages processed: 0"));
    EXPECT_TRUE(folder.Logged(10, "Ardentis: [Connection ID: 1] No messages to send. Calling SolicitRecommendation."));
    EXPECT_TRUE(folder.Logged(10, "Ardentis: [Connection ID: 1] SolicitRecommendation."));
}

TEST_F(MessageDeliveryTest, ReceiveMessage_FatalAnswerDisablesTheImvOnce)
{
    COxaImv* alpha = AddImv("Alpha");
    COxaImv* beta = AddImv("Beta");
    SetMessageTypes(alpha, {0xFFFFFFFFu});
    SetMessageTypes(beta, {0xFFFFFFFFu});
    // Alpha's FATAL on the first message disables it at once, so it misses the second message, its
    // batch ending and the solicit. Beta's OTHER from BatchEnding is only logged, with its answer
    // number, and Beta stays initialized.
    fakes.SetAnswer("ReceiveMessage", 0, TNC_RESULT_FATAL);
    fakes.SetAnswer("BatchEnding", 1, TNC_RESULT_OTHER);
    AddConnection({alpha, beta});

    EXPECT_EQ(Receive(1, MessageBatch({{kType7Sub1, {}}, {kType7Sub1, {}}})).result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(Delivered(0), 1u);
    EXPECT_EQ(Delivered(1), 2u);
    EXPECT_EQ(StateOf(*alpha), kImvStateDisabled);
    EXPECT_EQ(StateOf(*beta), kImvStateInitialized);
    EXPECT_EQ(fakes.CountOf("Terminate", 0), 1u);
    EXPECT_EQ(fakes.CountOf("BatchEnding", 0), 0u);
    EXPECT_EQ(fakes.CountOf("BatchEnding", 1), 1u);
    EXPECT_EQ(fakes.CountOf("SolicitRecommendation", 0), 0u);
    EXPECT_TRUE(folder.Logged(3, "Ardentis: [Connection ID: 1] IMV returned error (TNC_IMV_RecieveMessage): 10"));
    EXPECT_TRUE(folder.Logged(3, "Ardentis: [Connection ID: 1] IMV returned error (TNC_IMV_BatchEnding): 9"));
    EXPECT_TRUE(folder.Logged(10, "Ardentis: [IMV: Alpha] Not initialized, will not receive messages"));
    EXPECT_TRUE(folder.Logged(10, "Ardentis: [Termination] Disabling IMV: Alpha"));

    // Another connection of the same IMV: nothing reaches it, nothing disables it again.
    AddConnection({alpha});
    // A disabled IMV is skipped on every connection, and Terminate is not called a second time.
    EXPECT_EQ(Receive(2, MessageBatch({{kType7Sub1, {}}})).result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(Delivered(0), 1u);
    EXPECT_EQ(fakes.CountOf("Terminate", 0), 1u);
}

TEST_F(MessageDeliveryTest, SolicitRecommendation_FatalAnswerDisablesAndLogs)
{
    COxaImv* imv = AddImv("Alpha");
    StartWithRule(imv);
    fakes.SetAnswer("SolicitRecommendation", 0, TNC_RESULT_FATAL);
    // A FATAL solicit still lets the round succeed with the result block, but the IMV is disabled
    // and terminated.
    const RoundAnswer answer = Receive(1, {});
    EXPECT_EQ(answer.result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(answer.reply, kUnsetResultOfRule42);
    EXPECT_EQ(StateOf(*imv), kImvStateDisabled);
    EXPECT_EQ(fakes.CountOf("Terminate", 0), 1u);
    EXPECT_TRUE(folder.Logged(3, "Ardentis: [Connection ID: 1] IMV returned error (TNC_IMV_SolicitRecommendation): 10"));
}

// The golden multi-round reply: 19 { 3300 { 3303 type 0x701 "hi" } }, then the result block.
const Bytes kQueuedHiThenUnsetResult = Concat({FromHex("00000013 C000002C 00001CB7"
                                                       "  00000CE4 C0000020 00001CB7"
                                                       "    00000CE7 C0000012 00001CB7 00000701 68690000"),
                                               kUnsetResultOfRule42});

TEST_F(MessageDeliveryTest, ReceiveMessage_MultiRoundReplyCarriesQueuedMessages)
{
    COxaImv* imv = AddImv("Alpha");
    SetMessageTypes(imv, {kType7Sub1});
    // A message queued from either ReceiveMessage or BatchEnding makes the same reply. The round
    // then stays open without a solicit, so a second, empty round is needed to solicit and
    // complete. After completion a further batch reaches no IMV and gets an empty reply.
    for (const char* queuedIn : {"ReceiveMessage", "BatchEnding"}) {
        SCOPED_TRACE(queuedIn);
        fakes.Reset();
        // Begin stores the new connection's ID here for the later rounds.
        uint32_t connectionId = 0;
        fakes.SetHook([&](const FakeImvCall& call) {
            if (call.entryPoint == queuedIn) {
                EXPECT_EQ(Send(call, {0x701, TextBytes("hi")}), static_cast<uint32_t>(TNC_RESULT_SUCCESS));
            }
        });

        const RoundAnswer first = Begin(kOneImvOneRule, MessageBatch({{kType7Sub1, TextBytes("x")}}), connectionId);
        EXPECT_EQ(first.result, TNC_RESULT_SUCCESS);
        EXPECT_EQ(first.reply, kQueuedHiThenUnsetResult);
        EXPECT_TRUE(folder.Logged(8, "Ardentis: [Connection ID: " + std::to_string(connectionId) +
                                         "] Multi-Round Handshake in Progress. Sending TNC Message Batch to Client."));
        EXPECT_EQ(fakes.CallsTo("SolicitRecommendation").size(), 0u);
        CTncConnection* connection = SlotOf(connectionId);
        ASSERT_NE(connection, nullptr);
        EXPECT_FALSE(IsComplete(*connection));

        // With the hook cleared, the second round queues nothing, so it solicits instead of
        // replying with messages.
        fakes.SetHook(nullptr);
        const RoundAnswer second = Receive(connectionId, {});
        EXPECT_EQ(second.result, TNC_RESULT_SUCCESS);
        EXPECT_EQ(second.reply, kUnsetResultOfRule42);
        EXPECT_EQ(fakes.CallsTo("SolicitRecommendation").size(), 1u);
        EXPECT_TRUE(IsComplete(*connection));

        const RoundAnswer later = Receive(connectionId, MessageBatch({{kType7Sub1, {}}}));
        EXPECT_EQ(later.result, TNC_RESULT_SUCCESS);
        EXPECT_EQ(later.version, kImvListVersion);
        EXPECT_TRUE(later.reply.empty());
        EXPECT_EQ(fakes.CallsTo("ReceiveMessage").size(), 1u);
        EXPECT_TRUE(folder.Logged(8, "Ardentis: TNC handshakecomplete"));
    }
}

TEST_F(MessageDeliveryTest, ReceiveMessage_EachMultiRoundReplyCarriesOnlyItsRoundsMessages)
{
    COxaImv* imv = AddImv("Alpha");
    SetMessageTypes(imv, {0xFFFFFFFFu});
    StartWithRule(imv);
    // Each received message is echoed back, so each reply shows what was queued in its round. The
    // second reply lacks 0x701 and 0x702, which shows the queue is emptied once sent.
    fakes.SetHook([&](const FakeImvCall& call) {
        if (call.entryPoint == "ReceiveMessage")
            Send(call, {call.value, call.message});
    });

    const RoundAnswer first = Receive(1, MessageBatch({{0x701, TextBytes("a")}, {0x702, TextBytes("bc")}}));
    const RoundAnswer second = Receive(1, MessageBatch({{0x703, TextBytes("def")}}));
    const Bytes firstQueued = Concat({MessageAvp({0x701, TextBytes("a")}), MessageAvp({0x702, TextBytes("bc")})});
    const Bytes secondQueued = MessageAvp({0x703, TextBytes("def")});
    EXPECT_EQ(first.reply,
              Concat({Avp(kAvpCodeReplyMessages, Avp(kAvpCodeMessageBatch, firstQueued)), kUnsetResultOfRule42}));
    EXPECT_EQ(second.reply,
              Concat({Avp(kAvpCodeReplyMessages, Avp(kAvpCodeMessageBatch, secondQueued)), kUnsetResultOfRule42}));
}

TEST_F(MessageDeliveryTest, ReplyReportsRuleValuesPolicyMessagesAndReasonInEveryRound)
{
    COxaImv* alpha = AddImv("Alpha");
    COxaImv* beta = AddImv("Beta");
    qlfRefPtr<CTncConnection> connection = StartWithRule(alpha, 5);
    qlfRefPtr<CVigilorRule> betaRule(new CVigilorRule);
    betaRule->policyNumber = 6;
    betaRule->imvId = 1;
    connection->rules.pushBack(betaRule.get());
    {
        // Beta joins through one entry in each of the connection's per-IMV lists, pushed together
        // under the connection lock so that index 1 means Beta in all three.
        qlfCriticalSectionLock connectionLock(connection->lock);
        connection->imvs.pushBack(beta);
        qlfRefPtr<CImvConnectionInfo> record(new CImvConnectionInfo(1));
        connection->imvInfos.pushBack(record.get());
        connection->multiPolicy.pushBack(false);
    }
    CVigilorRule* alphaRule = connection->rules[0];
    const Bytes policyMessages = Concat({MessageAvp({0x701, TextBytes("m1")}), MessageAvp({0x702, TextBytes("m2")})});
    {
        qlfCriticalSectionLock ruleLock(alphaRule->lock);
        alphaRule->recommendation = TNC_IMV_ACTION_RECOMMENDATION_ISOLATE;
        alphaRule->evaluation = TNC_IMV_EVALUATION_RESULT_NONCOMPLIANT_MINOR;
        // The reason keeps its embedded zero byte, and all three bytes must reach the reply.
        alphaRule->reason.assign("a\0b", 3);
        // The rule's messages are written raw, so the reply must carry these exact bytes inside
        // the policy messages container.
        alphaRule->messageWriter.WriteRaw(policyMessages.data(), policyMessages.size());
    }
    fakes.SetHook([&](const FakeImvCall& call) {
        if (call.entryPoint == "BatchEnding" && call.imvId == 1)
            Send(call, {0x701, {}});
    });

    // Alpha's preset values appear as 2 and 1. Beta's rule, never set here, reports 3 and 4 with
    // empty messages and an empty reason. The same block closes both rounds.
    const Bytes results = Concat(
        {Avp(kAvpCodeImv, Concat({Avp(kAvpCodeImvId, UInt32Bytes(0)),
                                  Avp(kAvpCodePolicyRule,
                                      Concat({UInt32Bytes(5), Avp(kAvpCodeRecommendation, UInt32Bytes(2)),
                                              Avp(kAvpCodeEvaluation, UInt32Bytes(1)),
                                              Avp(kAvpCodePolicyMessages, policyMessages),
                                              Avp(kAvpCodeReason, Bytes{'a', 0, 'b'})}))})),
         Avp(kAvpCodeImv, Concat({Avp(kAvpCodeImvId, UInt32Bytes(1)),
                                  Avp(kAvpCodePolicyRule,
                                      Concat({UInt32Bytes(6), Avp(kAvpCodeRecommendation, UInt32Bytes(3)),
                                              Avp(kAvpCodeEvaluation, UInt32Bytes(4)), Avp(kAvpCodePolicyMessages, {}),
                                              Avp(kAvpCodeReason, {})}))}))});
    // Only Beta's batch ending queues a message, so only the first reply starts with the queued
    // batch.
    const RoundAnswer first = Receive(1, MessageBatch({{kType7Sub1, {}}}));
    EXPECT_EQ(first.reply, Concat({Avp(kAvpCodeReplyMessages, Avp(kAvpCodeMessageBatch, MessageAvp({0x701, {}}))),
                                   results}));
    const RoundAnswer second = Receive(1, {});
    EXPECT_EQ(second.reply, results);
    // Alpha's rule is recommended already; Beta's is not.
    EXPECT_EQ(fakes.CountOf("SolicitRecommendation", 0), 0u);
    EXPECT_EQ(fakes.CountOf("SolicitRecommendation", 1), 1u);
    EXPECT_TRUE(folder.Logged(10, "Ardentis: Solicit not called, recommendation already set [Connection ID: 1, IMV: 0]"));
}

TEST_F(MessageDeliveryTest, SolicitRecommendation_ImvWithoutRulesIsNotAsked)
{
    COxaImv* imv = AddImv("Alpha");
    AddConnection({imv});
    // With no rule the IMV is not solicited, yet the already-set log line still names IMV 0 and
    // the round succeeds.
    const RoundAnswer answer = Receive(1, {});
    EXPECT_EQ(answer.result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(answer.reply, FromHex("00000CF3 C000001C 00001CB7 00000CF4 C0000010 00001CB7 00000000"));
    EXPECT_TRUE(fakes.CallsTo("SolicitRecommendation").empty());
    EXPECT_TRUE(folder.Logged(10, "Ardentis: Solicit not called, recommendation already set [Connection ID: 1, IMV: 0]"));
}

TEST_F(MessageDeliveryTest, ReceiveMessage_ImvWithoutSolicitEntryPointEndsTheHandshake)
{
    COxaImv* alpha = AddImv("Alpha");
    COxaImv* beta = AddImv("Beta", kImvStateDisabled);
    COxaImv* gamma = AddImv("Gamma");
    // Alpha is solicited first. Beta, disabled and without the solicit entry point, makes the
    // round FATAL, so Gamma is never asked. The slot is emptied without a connection change
    // notice, and the handshake never completes. A later round on ID 1 is refused as unknown.
    beta->pfnSolicitRecommendation = nullptr;
    qlfRefPtr<CTncConnection> connection = AddConnection({alpha, beta, gamma});
    for (uint32_t imvId : {0u, 1u, 2u}) {
        qlfRefPtr<CVigilorRule> rule(new CVigilorRule);
        rule->imvId = imvId;
        connection->rules.pushBack(rule.get());
    }

    const RoundAnswer answer = Receive(1, {});
    EXPECT_EQ(answer.result, TNC_RESULT_FATAL);
    EXPECT_TRUE(answer.reply.empty());
    EXPECT_EQ(SlotOf(1), nullptr);
    EXPECT_EQ(fakes.CountOf("SolicitRecommendation", 0), 1u);
    EXPECT_EQ(fakes.CountOf("SolicitRecommendation", 2), 0u);
    EXPECT_TRUE(fakes.CallsTo("NotifyConnectionChange").empty());
    EXPECT_TRUE(folder.Logged(3, "Ardentis: [Connection ID: 1] SolicitRecommendation returned error."));
    EXPECT_FALSE(IsComplete(*connection));

    const RoundAnswer later = Receive(1, {});
    EXPECT_EQ(later.result, TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(later.version, 0xDEADBEEFu);
}

TEST_F(MessageDeliveryTest, ReceiveMessage_UnknownConnectionIsRefused)
{
    // AddConnection gives ID 1, so 0, 2 and 1000 are refused with no reply. The 28 logged bytes
    // are the batch's 12-byte header plus one 3303 made of a 12-byte header and a 4-byte type with
    // no payload.
    AddConnection();
    for (uint32_t connectionId : {0u, 2u, 1000u}) {
        const RoundAnswer answer = Receive(connectionId, MessageBatch({{kType7Sub1, {}}}));
        EXPECT_EQ(answer.result, TNC_RESULT_INVALID_PARAMETER) << connectionId;
        EXPECT_EQ(answer.version, 0xDEADBEEFu);
        EXPECT_TRUE(answer.reply.empty());
    }
    EXPECT_TRUE(folder.Logged(10, "Ardentis: TNC ReceiveMessage: Connection ID 0, Length 28."));
    EXPECT_TRUE(folder.Logged(0, "ReceiveMessage: Invalid Connection ID."));
    // SolicitRecommendation makes the same ID check. On ID 1, which has no rules, it succeeds.
    EXPECT_EQ(engine->SolicitRecommendation(0), static_cast<uint32_t>(TNC_RESULT_INVALID_PARAMETER));
    EXPECT_EQ(engine->SolicitRecommendation(1), static_cast<uint32_t>(TNC_RESULT_SUCCESS));
}

// The slot is emptied and given to a new handshake while the round delivers: the round ends
// with an invalid connection, its IMV is not asked again, and the new handshake is left alone.
TEST_F(MessageDeliveryTest, ReceiveMessage_RoundEndsWhenItsIdIsReusedMeanwhile)
{
    COxaImv* imv = AddImv("Alpha");
    SetMessageTypes(imv, {0xFFFFFFFFu});
    qlfRefPtr<CTncConnection> original = StartWithRule(imv, 42);
    uint32_t reusedId = 0;
    // During delivery the hook deletes connection 1 and begins a new handshake, which takes the
    // freed ID 1. The round must then stop rather than carry on into the new connection.
    fakes.SetHook([&](const FakeImvCall& call) {
        if (call.entryPoint != "ReceiveMessage")
            return;
        EXPECT_EQ(Delete(1), TNC_RESULT_SUCCESS);
        EXPECT_EQ(Begin({}, {}, reusedId).result, TNC_RESULT_SUCCESS);
    });

    const RoundAnswer answer = Receive(1, MessageBatch({{kType7Sub1, {}}}));
    EXPECT_EQ(reusedId, 1u);
    EXPECT_EQ(answer.result, TNC_RESULT_INVALID_PARAMETER);
    EXPECT_TRUE(answer.reply.empty());
    // The original never completes, and IMV 0 gets neither a batch ending nor a solicit. The new
    // handshake, begun from empty arguments, completes on its own.
    EXPECT_FALSE(IsComplete(*original));
    EXPECT_TRUE(folder.Logged(0, "ReceiveMessage: Invalid Connection ID."));

    CTncConnection* reused = SlotOf(1);
    ASSERT_NE(reused, nullptr);
    EXPECT_NE(reused, original.get());
    EXPECT_TRUE(IsComplete(*reused));
    EXPECT_EQ(fakes.CountOf("BatchEnding", 0), 0u);
    EXPECT_EQ(fakes.CountOf("SolicitRecommendation", 0), 0u);
}

TEST_F(MessageDeliveryTest, ReceiveMessage_BatchFilledToTheLimitStillFitsTheReply)
{
    COxaImv* imv = AddImv("Alpha");
    SetMessageTypes(imv, {0xFFFFFFFFu});
    qlfRefPtr<CTncConnection> connection = StartWithRule(imv);
    // The longest message the batch takes: the queued 3300 reaches 16,777,200 bytes and its
    // container 19 exactly 16,777,212. A further message is refused, never lost with the batch.
    const Bytes kLarge(16'777'172, 0x5A);
    fakes.SetHook([&](const FakeImvCall& call) {
        if (call.entryPoint == "BatchEnding") {
            // Four more payload bytes would bring container 19 to 16,777,216 bytes, so that
            // message is refused outright. kLarge fits exactly. The one-byte message after it is
            // refused with OTHER because the batch is full, and the batch stays intact.
            const Bytes tooLarge(kLarge.size() + 4, 0x5A);
            EXPECT_EQ(Send(call, {0x701, tooLarge}), static_cast<uint32_t>(TNC_RESULT_INVALID_PARAMETER));
            EXPECT_EQ(Send(call, {0x701, kLarge}), static_cast<uint32_t>(TNC_RESULT_SUCCESS));
            EXPECT_EQ(Send(call, {0x701, {0x01}}), static_cast<uint32_t>(TNC_RESULT_OTHER));
        }
    });

    const RoundAnswer answer = Receive(1, MessageBatch({{kType7Sub1, {}}}));
    EXPECT_EQ(answer.result, TNC_RESULT_SUCCESS);
    // Checking the size first keeps the 24-byte slice inside the reply.
    ASSERT_GE(answer.reply.size(), 24u);
    EXPECT_EQ(Bytes(answer.reply.begin(), answer.reply.begin() + 24),
              FromHex("00000013 c0fffffc 00001cb7 00000ce4 c0fffff0 00001cb7"));
    EXPECT_FALSE(folder.Logged(0, "Ardentis: [Connection ID: 1] Reply exceeds the AVP length limit. Nothing sent."));
}

TEST_F(MessageDeliveryTest, ReceiveMessage_RulesPolicyMessagesTooLongFailTheRound)
{
    COxaImv* imv = AddImv("Alpha");
    qlfRefPtr<CTncConnection> connection = StartWithRule(imv);
    CVigilorRule* rule = connection->rules[0];
    {
        // Two messages of 8 MiB each: together longer than one 3322 can be.
        qlfCriticalSectionLock ruleLock(rule->lock);
        // 8u << 20 is 8,388,608, so the two bodies alone total 16,777,216 bytes before any header.
        const Bytes kBody(8u << 20, 0x33);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(rule->messageWriter.WriteAvp(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, kBody.data(),
                                                     kBody.size()));
        }
        rule->recommendation = TNC_IMV_ACTION_RECOMMENDATION_ALLOW;
    }

    // The round fails with OTHER and an empty reply. Unlike the FATAL solicit case, the connection
    // keeps its slot and stays incomplete.
    const RoundAnswer answer = Receive(1, {});
    EXPECT_EQ(answer.result, TNC_RESULT_OTHER);
    EXPECT_TRUE(answer.reply.empty());
    EXPECT_FALSE(IsComplete(*connection));
    EXPECT_NE(SlotOf(1), nullptr);
}

}  // namespace
