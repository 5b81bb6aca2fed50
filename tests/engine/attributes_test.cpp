// The connection-wide callbacks: attribute values and their lengths, the buffer checks,
// recommendations and reasons in single- and multi-policy mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/handshake_fixture.h"

namespace {

// Put into the length before each call; a length that still holds it shows that GetAttribute never
// wrote one.
constexpr TNC_UInt32 kUnwrittenLength = 0xDEAD;
// Fills the buffer before each call, so any byte the engine did not write is easy to see.
constexpr unsigned char kUntouched = 0xAA;

// What GetAttribute gave: its result, the written length and the buffer it left.
struct AttributeAnswer {
    uint32_t result = 0;
    TNC_UInt32 length = kUnwrittenLength;
    Bytes buffer;
};

class AttributesTest : public HandshakeFixture {
protected:
    // Alpha (IMV 0) and Beta (IMV 1) on connection 1; policy IDs 0 and 2 are Beta's, 1 and 3
    // Alpha's, and Alpha's first rule has the policy text "p1".
    AttributesTest()
    {
        // Begin fills connectionId; the fixture then keeps that connection's slot so Rule and
        // AppendPolicyResults can reach its rules after the engine calls.
        alpha = AddImv("Alpha");
        beta = AddImv("Beta");
        uint32_t connectionId = 0;
        const RoundAnswer started = Begin(
            ImvInformation({{1, {{10, "b0"}}}, {0, {{11, "p1", "x1"}}}, {1, {{12}}}, {0, {{13, "p3"}}}}), {},
            connectionId, "alice", "en");
        EXPECT_EQ(started.result, TNC_RESULT_SUCCESS);
        connection = qlfRefPtr<CTncConnection>::share(SlotOf(connectionId));
    }

    // The buffer always holds 32 bytes, but the engine is told only bufferLength, so bytes beyond
    // what it may write stay kUntouched. Defaults are IMV 0 (Alpha) on connection 1.
    AttributeAnswer Get(uint32_t attributeId, uint32_t bufferLength, uint32_t imvId = 0, uint32_t connectionId = 1)
    {
        AttributeAnswer answer;
        answer.buffer.assign(32, kUntouched);
        answer.result =
            engine->GetAttribute(imvId, connectionId, attributeId, bufferLength, answer.buffer.data(), &answer.length);
        return answer;
    }

    // A length of 0 means the size of the value, so Set can never pass 0; the zero-length case
    // calls SetAttribute directly.
    uint32_t Set(uint32_t attributeId, const Bytes& value, uint32_t imvId = 0, uint32_t length = 0)
    {
        return engine->SetAttribute(imvId, 1, attributeId, length != 0 ? length : static_cast<uint32_t>(value.size()),
                                    value.data());
    }

    // Indexes the rules by policy ID with no check, so policyId must be below the four rules of
    // connection 1.
    CVigilorRule& Rule(uint32_t policyId) { return *connection->rules[policyId]; }

    // Takes the rule's lock and copies by length, so any NUL bytes inside the reason are kept.
    static std::string ReasonOf(CVigilorRule& rule)
    {
        qlfCriticalSectionLock ruleLock(rule.lock);
        return std::string(rule.reason.c_str(), rule.reason.getLength());
    }

    COxaImv* alpha = nullptr;
    COxaImv* beta = nullptr;
    qlfRefPtr<CTncConnection> connection;
};

// The written bytes followed by untouched ones, up to the 32 of the buffer.
Bytes Written(const Bytes& value)
{
    Bytes buffer = value;
    buffer.resize(32, kUntouched);
    return buffer;
}

struct GetCase {
    uint32_t attributeId;
    uint32_t bufferLength;
    uint32_t result;
    TNC_UInt32 length;
    // Empty means all 32 bytes are expected untouched.
    Bytes buffer;  // empty: untouched
};

// Attribute 1 is "en" plus a NUL, 3 bytes; attribute 3 is "alice" plus a NUL, 6 bytes; and
// attribute 18 is the 19 characters of "Accept-Language: en" plus a NUL, 20 bytes, where a buffer
// of 19 gives TNC_RESULT_OTHER rather than buffer-too-small. Attribute 4 is Alpha's first policy
// text "p1", 3 bytes. Attribute 6 is Alpha's policy IDs 1 and 3 as two 32-bit values, 8 bytes. Too
// small a buffer still reports the needed length without writing, while attributes 2, 5, 7, 17 and
// 19 leave even the length unwritten.
TEST_F(AttributesTest, GetAttribute_ReportsEveryValueWithItsLengthFirst)
{
    // The expected bytes of attribute 6 are little-endian integers, so they only match on a host
    // of that byte order.
    static_assert(std::endian::native == std::endian::little, "the policy IDs below are in host order");
    const Bytes kEn{'e', 'n', 0};
    const Bytes acceptEn = Concat({TextBytes("Accept-Language: en"), Bytes{0}});
    const std::vector<GetCase> cases = {
        {1, 0, TNC_RESULT_7351_BUFFER_TOO_SMALL, 3, {}},
        {1, 2, TNC_RESULT_7351_BUFFER_TOO_SMALL, 3, {}},
        {1, 3, TNC_RESULT_SUCCESS, 3, kEn},
        {1, 32, TNC_RESULT_SUCCESS, 3, kEn},
        {3, 5, TNC_RESULT_7351_BUFFER_TOO_SMALL, 6, {}},
        {3, 6, TNC_RESULT_SUCCESS, 6, Concat({TextBytes("alice"), Bytes{0}})},
        {18, 19, TNC_RESULT_OTHER, 20, {}},
        {18, 20, TNC_RESULT_SUCCESS, 20, acceptEn},
        {4, 2, TNC_RESULT_7351_BUFFER_TOO_SMALL, 3, {}},
        {4, 3, TNC_RESULT_SUCCESS, 3, Bytes{'p', '1', 0}},
        {6, 0, TNC_RESULT_7351_BUFFER_TOO_SMALL, 8, {}},
        {6, 7, TNC_RESULT_7351_BUFFER_TOO_SMALL, 8, {}},
        {6, 8, TNC_RESULT_SUCCESS, 8, FromHex("01000000 03000000")},
        {2, 32, TNC_RESULT_INVALID_PARAMETER, kUnwrittenLength, {}},
        {5, 32, TNC_RESULT_INVALID_PARAMETER, kUnwrittenLength, {}},
        {7, 32, TNC_RESULT_INVALID_PARAMETER, kUnwrittenLength, {}},
        {17, 32, TNC_RESULT_INVALID_PARAMETER, kUnwrittenLength, {}},
        {19, 32, TNC_RESULT_INVALID_PARAMETER, kUnwrittenLength, {}},
    };
    for (const GetCase& getCase : cases) {
        SCOPED_TRACE(testing::Message() << "attribute " << getCase.attributeId << ", buffer " << getCase.bufferLength);
        const AttributeAnswer answer = Get(getCase.attributeId, getCase.bufferLength);
        EXPECT_EQ(answer.result, getCase.result);
        EXPECT_EQ(answer.length, getCase.length);
        EXPECT_EQ(answer.buffer, Written(getCase.buffer));
    }
    EXPECT_TRUE(folder.Logged(10, "Ardentis: GetAttribute [Connection ID: 1] [IMV ID: 0] [Attribute ID: 18]"));
}

// With an empty user name and language, attributes 1 and 3 are refused with length 1, just the
// NUL. Attribute 18 is refused with length 18, which is "Accept-Language: " (17 bytes) plus the
// NUL, and the buffer stays untouched.
TEST_F(AttributesTest, GetAttribute_EmptyTextsAndMissingRulesAreRefusedWithTheirLength)
{
    uint32_t emptyId = 0;
    ASSERT_EQ(Begin(ImvInformation({{0, {{1}}}}), {}, emptyId, "", "").result, TNC_RESULT_SUCCESS);
    AttributeAnswer answer = Get(1, 32, 0, emptyId);
    EXPECT_EQ(answer.result, TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(answer.length, 1u);
    answer = Get(3, 32, 0, emptyId);
    EXPECT_EQ(answer.result, TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(answer.length, 1u);
    answer = Get(18, 32, 0, emptyId);
    EXPECT_EQ(answer.result, TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(answer.length, 18u);
    EXPECT_EQ(answer.buffer, Written({}));

    // An empty policy text is a value of one NUL byte.
    answer = Get(4, 32, 0, emptyId);
    EXPECT_EQ(answer.result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(answer.length, 1u);
    EXPECT_EQ(answer.buffer, Written({0}));

    // IMV 7 has no rule on connection 1.
    answer = Get(4, 32, 7);
    EXPECT_EQ(answer.result, TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(answer.length, 0u);
}

// A null buffer is refused, yet the needed length of 3 is still reported; a null length pointer is
// refused as well.
TEST_F(AttributesTest, GetAttribute_RefusesMissingPointersAndConnections)
{
    TNC_UInt32 length = kUnwrittenLength;
    EXPECT_EQ(engine->GetAttribute(0, 1, 1, 32, nullptr, &length), static_cast<uint32_t>(TNC_RESULT_INVALID_PARAMETER));
    EXPECT_EQ(length, 3u);
    unsigned char buffer[4] = {};
    EXPECT_EQ(engine->GetAttribute(0, 1, 1, 4, buffer, nullptr), static_cast<uint32_t>(TNC_RESULT_INVALID_PARAMETER));
    // Only connection 1 was begun, so connections 0 and 2 make every call fail, with the length
    // left unwritten.
    for (uint32_t connectionId : {0u, 2u}) {
        length = kUnwrittenLength;
        EXPECT_EQ(engine->GetAttribute(0, connectionId, 1, 4, buffer, &length),
                  static_cast<uint32_t>(TNC_RESULT_INVALID_PARAMETER));
        EXPECT_EQ(length, kUnwrittenLength);
        EXPECT_EQ(engine->ProvideRecommendation(0, connectionId, 0, 0), static_cast<uint32_t>(TNC_RESULT_INVALID_PARAMETER));
        EXPECT_EQ(engine->SetAttribute(0, connectionId, 2, 1, buffer), static_cast<uint32_t>(TNC_RESULT_INVALID_PARAMETER));
    }
    // A policy-ID list of length 0 needs no buffer.
    uint32_t bareId = 0;
    // A connection where IMV 0 has an entry but no rules.
    ASSERT_EQ(Begin(ImvInformation({{0, {}}}), {}, bareId).result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(engine->GetAttribute(0, bareId, 6, 0, nullptr, &length), static_cast<uint32_t>(TNC_RESULT_SUCCESS));
    EXPECT_EQ(length, 0u);
}

// Asking for policy IDs puts Alpha into multi-policy mode even though the call fails for its
// buffer. From then on Alpha's recommendation and reason still return success but leave Rule 1
// unchanged, and each is logged as ignored.
TEST_F(AttributesTest, PolicyIdsEnterMultiPolicyModeEvenWhenTheBufferIsTooSmall)
{
    EXPECT_EQ(Get(6, 0).result, TNC_RESULT_7351_BUFFER_TOO_SMALL);
    EXPECT_EQ(engine->ProvideRecommendation(0, 1, TNC_IMV_ACTION_RECOMMENDATION_ALLOW, TNC_IMV_EVALUATION_RESULT_COMPLIANT),
              static_cast<uint32_t>(TNC_RESULT_SUCCESS));
    EXPECT_EQ(Set(2, TextBytes("why")), static_cast<uint32_t>(TNC_RESULT_SUCCESS));
    EXPECT_EQ(Rule(1).recommendation, static_cast<uint32_t>(TNC_IMV_ACTION_RECOMMENDATION_NO_RECOMMENDATION));
    EXPECT_EQ(ReasonOf(Rule(1)), "");
    EXPECT_TRUE(folder.Logged(10, "Ardentis: IMV in multi-policy mode. Ignoring Recommendation"));
    EXPECT_TRUE(folder.Logged(10, "Ardentis: IMV in multi-policy mode. Ignoring Attribute"));

    qlfRefPtrArray<CImvInfo> infos;
    uint32_t version = 0;
    // Only Alpha's entry, at index 0, carries the multi-policy flag; Beta's stays 0.
    engine->GetImvInfo(infos, &version);
    ASSERT_EQ(infos.getSize(), 2u);
    EXPECT_EQ(infos[0]->nImvFlags, kImvFlagMultiPolicy);
    EXPECT_EQ(infos[1]->nImvFlags, 0u);

    // Beta is still in single-policy mode on this connection.
    EXPECT_EQ(engine->ProvideRecommendation(1, 1, TNC_IMV_ACTION_RECOMMENDATION_ISOLATE, 2),
              static_cast<uint32_t>(TNC_RESULT_SUCCESS));
    // Beta's recommendation lands on Rule 0, its first rule.
    EXPECT_EQ(Rule(0).recommendation, static_cast<uint32_t>(TNC_IMV_ACTION_RECOMMENDATION_ISOLATE));
}

// Gamma (IMV 2) has an entry but no rules, so its ID list is empty yet the call succeeds and sets
// the mode on entry 0 and on Gamma's flags.
TEST_F(AttributesTest, PolicyIdsOfAnImvWithoutRulesOrEntry)
{
    COxaImv* gamma = AddImv("Gamma");
    COxaImv* delta = AddImv("Delta");
    uint32_t connectionId = 0;
    ASSERT_EQ(Begin(ImvInformation({{2, {}}}), {}, connectionId).result, TNC_RESULT_SUCCESS);

    AttributeAnswer answer = Get(6, 32, 2, connectionId);
    EXPECT_EQ(answer.result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(answer.length, 0u);
    EXPECT_EQ(answer.buffer, Written({}));
    {
        CTncConnection* started = SlotOf(connectionId);
        qlfCriticalSectionLock connectionLock(started->lock);
        EXPECT_TRUE(started->multiPolicy[0]);
    }
    EXPECT_EQ(gamma->info.nImvFlags, kImvFlagMultiPolicy);

    // Delta is not on the connection: refused, and no mode anywhere.
    answer = Get(6, 32, 3, connectionId);
    EXPECT_EQ(answer.result, TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(answer.length, 0u);
    EXPECT_EQ(delta->info.nImvFlags, 0u);
}

// IMV 0 has two entries: before the mode its recommendation reaches only the first entry's rule,
// asking for IDs marks only entry 0 as multi-policy, and a later recommendation then leaves
// rules[0] at 1.
TEST_F(AttributesTest, ImvNamedTwiceEntersModeOnItsFirstEntryOnly)
{
    uint32_t connectionId = 0;
    ASSERT_EQ(Begin(ImvInformation({{0, {{1}}}, {0, {{2}}}}), {}, connectionId).result, TNC_RESULT_SUCCESS);
    CTncConnection* twice = SlotOf(connectionId);

    EXPECT_EQ(engine->ProvideRecommendation(0, connectionId, 1, 2), static_cast<uint32_t>(TNC_RESULT_SUCCESS));
    EXPECT_EQ(twice->rules[0]->recommendation, 1u);
    EXPECT_EQ(twice->rules[1]->recommendation, static_cast<uint32_t>(TNC_IMV_ACTION_RECOMMENDATION_NO_RECOMMENDATION));

    EXPECT_EQ(Get(6, 32, 0, connectionId).result, TNC_RESULT_SUCCESS);
    {
        qlfCriticalSectionLock connectionLock(twice->lock);
        EXPECT_TRUE(twice->multiPolicy[0]);
        EXPECT_FALSE(twice->multiPolicy[1]);
    }
    EXPECT_EQ(engine->ProvideRecommendation(0, connectionId, 0, 0), static_cast<uint32_t>(TNC_RESULT_SUCCESS));
    EXPECT_EQ(twice->rules[0]->recommendation, 1u);
}

// Each code sets Rule 1, Alpha's first rule, to that recommendation and to the evaluation 40 plus
// the code. A code outside 0 to 3, such as 7, is logged as No Recommendation but stored as 7.
// Alpha's second rule and Beta's rule stay untouched.
TEST_F(AttributesTest, ProvideRecommendation_SetsTheFirstRuleUncheckedAndLogsItsText)
{
    const std::vector<std::pair<uint32_t, std::string>> kTexts = {
        {0, "TNC IMV Action Recommendation Allow"},
        {1, "TNC IMV Action Recommendation No Access"},
        {2, "TNC IMV Action Recommendation Isolate"},
        {3, "TNC IMV Action Recommendation No Recommendation"},
        {7, "TNC IMV Action Recommendation No Recommendation"},
    };
    for (const auto& [recommendation, text] : kTexts) {
        EXPECT_EQ(engine->ProvideRecommendation(0, 1, recommendation, 40 + recommendation),
                  static_cast<uint32_t>(TNC_RESULT_SUCCESS));
        EXPECT_TRUE(folder.Logged(5, "Ardentis: [Connection ID: 1] [IMV ID: 0] IMV Recommendation: " + text));
        EXPECT_EQ(Rule(1).recommendation, recommendation);
        EXPECT_EQ(Rule(1).evaluation, 40 + recommendation);
    }
    EXPECT_EQ(Rule(3).recommendation, static_cast<uint32_t>(TNC_IMV_ACTION_RECOMMENDATION_NO_RECOMMENDATION));
    EXPECT_EQ(Rule(0).recommendation, static_cast<uint32_t>(TNC_IMV_ACTION_RECOMMENDATION_NO_RECOMMENDATION));
    EXPECT_TRUE(folder.Logged(
        10, "Ardentis: IMV in NON Multi-policy mode. Setting recommendation on first rule associated with IMV."));

    // An IMV without an entry or rule on the connection changes nothing.
    EXPECT_EQ(engine->ProvideRecommendation(9, 1, 0, 0), static_cast<uint32_t>(TNC_RESULT_SUCCESS));
}

// With length 0xFFFFFFFF the value is read only up to its NUL, so "abc" is stored from a 4-byte
// buffer. With the exact length 5 all five bytes are kept, NUL included. Only Rule 1 changes; Rule
// 3 stays empty.
TEST_F(AttributesTest, SetAttribute_ReasonKeepsEveryByteItWasGiven)
{
    EXPECT_EQ(Set(2, Bytes{'a', 'b', 'c', 0}, 0, 0xFFFFFFFFu), static_cast<uint32_t>(TNC_RESULT_SUCCESS));
    EXPECT_EQ(ReasonOf(Rule(1)), "abc");
    EXPECT_EQ(Set(2, Bytes{'a', 'b', 0, 'c', 'd'}), static_cast<uint32_t>(TNC_RESULT_SUCCESS));
    EXPECT_EQ(ReasonOf(Rule(1)), std::string("ab\0cd", 5));
    EXPECT_EQ(Set(2, Bytes{0}, 0, 0xFFFFFFFFu), static_cast<uint32_t>(TNC_RESULT_SUCCESS));
    EXPECT_EQ(ReasonOf(Rule(1)), "");
    EXPECT_EQ(ReasonOf(Rule(3)), "");
    EXPECT_TRUE(folder.Logged(
        10, "Ardentis: IMV in NON Multi-policy mode. Setting attribute on first rule associated with IMV."));
    EXPECT_TRUE(folder.Logged(8, "Ardentis: SetAttribute [Connection ID: 1] [IMV ID: 0] [Attribute ID: 2]"));
}

// Attributes 17 and 5 are logged but stored on no rule, and the message is logged up to its NUL.
// Readable and unknown IDs cannot be set, and a zero length or a null value is refused before
// anything is logged.
TEST_F(AttributesTest, SetAttribute_LogsLegacyMessageAndReasonLanguageButStoresNothing)
{
    EXPECT_EQ(Set(17, TextBytes("de-DE")), static_cast<uint32_t>(TNC_RESULT_SUCCESS));
    EXPECT_EQ(Set(5, Bytes{'h', 'i', 0, 'x'}), static_cast<uint32_t>(TNC_RESULT_INVALID_PARAMETER));
    EXPECT_TRUE(folder.Logged(1, "Ardentis: Reason Langauge Attribute Set to de-DE."));
    EXPECT_TRUE(folder.Logged(1, "Ardentis: Legacy Admin Message Attribute Set. Message: hi."));
    for (uint32_t policyId = 0; policyId < 4; ++policyId)
        EXPECT_EQ(ReasonOf(Rule(policyId)), "");

    for (uint32_t attributeId : {1u, 3u, 4u, 6u, 18u, 99u})
        EXPECT_EQ(Set(attributeId, TextBytes("x")), static_cast<uint32_t>(TNC_RESULT_INVALID_PARAMETER)) << attributeId;

    const size_t lines = folder.LogLines().size();
    const unsigned char kByte = 'x';
    EXPECT_EQ(engine->SetAttribute(0, 1, 2, 0, &kByte), static_cast<uint32_t>(TNC_RESULT_INVALID_PARAMETER));
    EXPECT_EQ(engine->SetAttribute(0, 1, 2, 1, nullptr), static_cast<uint32_t>(TNC_RESULT_INVALID_PARAMETER));
    EXPECT_EQ(folder.LogLines().size(), lines);
}

// Alpha's first rule is written into the reply with policy ID 11, recommendation 1, evaluation 2,
// an empty messages AVP and the reason "patch". The whole encoded rule is searched for anywhere in
// the output, so its position does not matter.
TEST_F(AttributesTest, ValuesSetReachTheReply)
{
    ASSERT_EQ(engine->ProvideRecommendation(0, 1, TNC_IMV_ACTION_RECOMMENDATION_NO_ACCESS,
                                            TNC_IMV_EVALUATION_RESULT_NONCOMPLIANT_MAJOR),
              static_cast<uint32_t>(TNC_RESULT_SUCCESS));
    ASSERT_EQ(Set(2, TextBytes("patch")), static_cast<uint32_t>(TNC_RESULT_SUCCESS));
    AvpWriter writer;
    engine->AppendPolicyResults(*connection, writer);
    const Bytes results = Output(writer);
    const Bytes alphaFirstRule = Avp(
        kAvpCodePolicyRule, Concat({UInt32Bytes(11), Avp(kAvpCodeRecommendation, UInt32Bytes(1)),
                                    Avp(kAvpCodeEvaluation, UInt32Bytes(2)), Avp(kAvpCodePolicyMessages, {}),
                                    Avp(kAvpCodeReason, TextBytes("patch"))}));
    EXPECT_NE(std::search(results.begin(), results.end(), alphaFirstRule.begin(), alphaFirstRule.end()), results.end());
}

}  // namespace
