/*
 * Drives the engine's policy functions (GetPolicyAttribute, SetPolicyAttribute,
 * ProvidePolicyRecommendation) directly, on a fixture of two IMVs that share connection 1 and
 * three rules. Each test calls the engine with chosen IDs, then checks the result code, the length
 * and buffer written back, the rule's state read under the rule's lock, and the lines the engine
 * logged to the fixture's folder. The Get and Set helpers fix the connection ID at 1, so cases
 * vary only the IMV, policy and attribute IDs. Attributes 7, 8 and 9 are read here, and 10 and 11
 * are written.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/avp_codes.h"
#include "engine/verimond_server_engine.h"
#include "tests/engine/avp_test_bytes.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/policy_rules.h"

namespace {

// Expected at severity 3 once for every SetPolicyAttribute an IMV makes on a rule it does not own.
constexpr const char* kNotOwnedLine = "Ardentis: Error: IMV trying to set attribute on policy not associated with IMV";
// Sentinel for the length out-parameter: if it still holds this value after a call, the engine did
// not write the length.
constexpr TNC_UInt32 kUnwritten = 0xDEAD;

// IMV 0 "ImvA" owns rules 0 and 2, IMV 1 "ImvB" owns rule 1, all on connection 1.
class PolicyFunctionsTest : public EngineFixture {
protected:
    // The rules take policy IDs 0, 1 and 2 in the order they are added, which is why policy ID 3
    // is out of range below. The "empty" rule has no text values, so attributes 7 and 8 on it are
    // refused with length 0.
    PolicyFunctionsTest()
    {
        COxaImv* a = AddImv("ImvA");
        COxaImv* b = AddImv("ImvB");
        connection = AddConnection({a, b});
        first = AddRule(*connection, 0, "pt", "ab");
        other = AddRule(*connection, 1, "other", "x");
        empty = AddRule(*connection, 0);
    }

    struct Got {
        uint32_t result;
        TNC_UInt32 length;
        Bytes buffer;
    };

    // Reads into a buffer of bufferLength bytes preset to 0xEE.
    Got Get(uint32_t imvId, uint32_t policyId, uint32_t attributeId, uint32_t bufferLength)
    {
        // The 0xEE preset shows exactly which bytes the engine wrote, and the length starts at
        // kUnwritten so an untouched length can be told apart from a written 0.
        Got got{0, kUnwritten, Bytes(bufferLength, 0xEE)};
        got.result = engine->GetPolicyAttribute(imvId, 1, policyId, attributeId, bufferLength, got.buffer.data(),
                                                &got.length);
        return got;
    }

    uint32_t Set(uint32_t imvId, uint32_t policyId, uint32_t attributeId, const Bytes& value)
    {
        return engine->SetPolicyAttribute(imvId, 1, policyId, attributeId, static_cast<uint32_t>(value.size()),
                                          value.data());
    }

    // The encoded message elements that attribute 10 appends, copied out under the rule's lock.
    static Bytes Messages(CVigilorRule& rule)
    {
        qlfCriticalSectionLock ruleLock(rule.lock);
        return Output(rule.messageWriter);
    }

    static std::string Reason(CVigilorRule& rule)
    {
        qlfCriticalSectionLock ruleLock(rule.lock);
        return std::string(rule.reason.c_str(), rule.reason.getLength());
    }

    qlfRefPtr<CTncConnection> connection;
    CVigilorRule* first = nullptr;
    CVigilorRule* other = nullptr;
    CVigilorRule* empty = nullptr;
};

// Attribute 9 returns the recommendation as 4 bytes in the host's byte order, so expected buffers
// are built the same way.
Bytes HostOrder(uint32_t value)
{
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Rule 0's "ab" reads under attribute 7 as {0,'a','b',0}, 4 bytes. A 3-byte buffer therefore fails
// with length 4 and is left untouched, while a 5-byte buffer keeps its last 0xEE. Unknown IDs
// leave the length unwritten, and rule 2's missing values give INVALID_PARAMETER with length 0.
TEST_F(PolicyFunctionsTest, GetPolicyAttribute_ReportsEachValueWithItsFullLength)
{
    struct Case {
        uint32_t policyId;
        uint32_t attributeId;
        uint32_t bufferLength;
        uint32_t result;
        TNC_UInt32 length;
        Bytes value;  // the whole buffer afterwards
    };
    const Bytes kUntouched3(3, 0xEE);
    const std::vector<Case> cases = {
        {0, 7, 4, TNC_RESULT_SUCCESS, 4, {0, 'a', 'b', 0}},
        {0, 7, 5, TNC_RESULT_SUCCESS, 4, {0, 'a', 'b', 0, 0xEE}},
        {0, 7, 3, TNC_RESULT_7351_BUFFER_TOO_SMALL, 4, kUntouched3},
        {2, 7, 3, TNC_RESULT_INVALID_PARAMETER, 0, kUntouched3},
        {0, 8, 3, TNC_RESULT_SUCCESS, 3, {'p', 't', 0}},
        {0, 8, 2, TNC_RESULT_7351_BUFFER_TOO_SMALL, 3, {0xEE, 0xEE}},
        {2, 8, 3, TNC_RESULT_INVALID_PARAMETER, 0, kUntouched3},
        {0, 9, 4, TNC_RESULT_SUCCESS, 4, HostOrder(TNC_IMV_ACTION_RECOMMENDATION_NO_RECOMMENDATION)},
        {0, 9, 3, TNC_RESULT_7351_BUFFER_TOO_SMALL, 4, kUntouched3},
        {0, 10, 3, TNC_RESULT_7351_UNKNOWN_ATTRIBUTE, kUnwritten, kUntouched3},
        {0, 6, 3, TNC_RESULT_7351_UNKNOWN_ATTRIBUTE, kUnwritten, kUntouched3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "policy " << c.policyId << " attribute " << c.attributeId << " buffer "
                                        << c.bufferLength);
        const Got got = Get(0, c.policyId, c.attributeId, c.bufferLength);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.length, c.length);
        EXPECT_EQ(got.buffer, c.value);
    }
}

// The comparison is exact, so the expected text ends right after the attribute ID digits.
TEST_F(PolicyFunctionsTest, GetPolicyAttribute_LogsItsLineWithTheMissingBracket)
{
    Get(0, 2, 8, 3);
    EXPECT_EQ(folder.LogLines(),
              (std::vector<LogLine>{
                  {5, "Ardentis: GetPolicyAttribute [Connection ID: 1] [IMV: ImvA] [Policy ID: 2] [Attribute ID: 8"}}));
}

// A 100-byte buffer would fit every value, yet a null buffer is refused, and the full length is
// still reported.
TEST_F(PolicyFunctionsTest, GetPolicyAttribute_NullBufferForAFittingValueIsRefusedWithTheLengthWritten)
{
    for (uint32_t attributeId : {7u, 8u, 9u}) {
        TNC_UInt32 length = kUnwritten;
        EXPECT_EQ(engine->GetPolicyAttribute(0, 1, 0, attributeId, 100, nullptr, &length),
                  TNC_RESULT_INVALID_PARAMETER);
        EXPECT_NE(length, kUnwritten);
    }
}

// Nothing is logged either, so this check runs before the lookup and before the log line.
TEST_F(PolicyFunctionsTest, GetPolicyAttribute_NullLengthPointerIsRefusedBeforeAnything)
{
    unsigned char buffer[8] = {};
    EXPECT_EQ(engine->GetPolicyAttribute(0, 1, 0, 8, sizeof buffer, buffer, nullptr), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_TRUE(folder.LogLines().empty());
}

// The evaluation cannot be read through any attribute, so it is checked on the rule itself.
TEST_F(PolicyFunctionsTest, ProvidePolicyRecommendation_SetsBothValuesThatAttribute9Reads)
{
    EXPECT_EQ(engine->ProvidePolicyRecommendation(0, 1, 2, 1, 2), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Get(0, 2, 9, 4).buffer, HostOrder(1));
    {
        qlfCriticalSectionLock ruleLock(empty->lock);
        EXPECT_EQ(empty->evaluation, 2u);
    }
    EXPECT_TRUE(folder.Logged(5, "Ardentis: ProvidePolicyRecommendation [Connection ID: 1] [IMV: ImvA] [Policy ID: 2] "
                                 "[Recommendation: 1"));
    // Values are stored unchanged, out of range or not.
    EXPECT_EQ(engine->ProvidePolicyRecommendation(0, 1, 0, 77, 99), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Get(0, 0, 9, 4).buffer, HostOrder(77));
}

// Each case puts one ID exactly at or past its valid range. All three functions must refuse
// without logging, leave the length unwritten, and leave the reason unchanged.
TEST_F(PolicyFunctionsTest, RuleLookup_RefusesBadIdsAndLogsNothing)
{
    struct Case {
        const char* what;
        uint32_t imvId;
        uint32_t connectionId;
        uint32_t policyId;
    };
    const Case cases[] = {
        {"placeholder connection", 0, 0, 0}, {"connection past the table", 0, 2, 0}, {"IMV ID = number of IMVs", 2, 1, 0},
        {"policy ID = number of rules", 0, 1, 3},
    };
    unsigned char buffer[8] = {'v', 'v', 'v', 'v', 'v', 'v', 'v', 'v'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TNC_UInt32 length = kUnwritten;
        EXPECT_EQ(engine->ProvidePolicyRecommendation(c.imvId, c.connectionId, c.policyId, 0, 0),
                  TNC_RESULT_INVALID_PARAMETER);
        EXPECT_EQ(engine->GetPolicyAttribute(c.imvId, c.connectionId, c.policyId, 8, sizeof buffer, buffer, &length),
                  TNC_RESULT_INVALID_PARAMETER);
        EXPECT_EQ(length, kUnwritten);
        EXPECT_EQ(engine->SetPolicyAttribute(c.imvId, c.connectionId, c.policyId, 11, sizeof buffer, buffer),
                  TNC_RESULT_INVALID_PARAMETER);
    }
    EXPECT_TRUE(folder.LogLines().empty());
    EXPECT_EQ(Reason(*first), "");
}

// After the removal, connection 1 still indexes a slot, but the slot is empty, so the lookup fails
// the same way as an out-of-range ID.
TEST_F(PolicyFunctionsTest, RuleLookup_RefusesAnEmptiedSlot)
{
    ASSERT_EQ(engine->RemoveConnection(1), TNC_RESULT_SUCCESS);
    EXPECT_EQ(engine->ProvidePolicyRecommendation(0, 1, 0, 0, 0), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_TRUE(folder.LogLines().empty());
}

// Only SetPolicyAttribute checks ownership, and it does so before the attribute ID. Attribute 12
// here gives INVALID_PARAMETER, while on an owned rule it gives UNKNOWN_ATTRIBUTE.
TEST_F(PolicyFunctionsTest, RuleOfAnotherImv_IsServedByRecommendationAndGetButRefusedBySet)
{
    EXPECT_EQ(engine->ProvidePolicyRecommendation(0, 1, 1, 1, 2), TNC_RESULT_SUCCESS);
    const Got text = Get(0, 1, 8, 6);
    EXPECT_EQ(text.result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(text.length, 6u);
    EXPECT_EQ(text.buffer, (Bytes{'o', 't', 'h', 'e', 'r', 0}));
    EXPECT_EQ(Get(0, 1, 7, 3).buffer, (Bytes{0, 'x', 0}));
    EXPECT_EQ(Get(0, 1, 9, 4).buffer, HostOrder(1));
    {
        qlfCriticalSectionLock ruleLock(other->lock);
        EXPECT_EQ(other->recommendation, 1u);
        EXPECT_EQ(other->evaluation, 2u);
    }

    const Bytes value = {1, 2, 3, 4, 5, 6, 7, 8};
    for (uint32_t attributeId : {10u, 11u, 12u})
        EXPECT_EQ(Set(0, 1, attributeId, value), TNC_RESULT_INVALID_PARAMETER) << attributeId;
    EXPECT_TRUE(Messages(*other).empty());
    EXPECT_EQ(Reason(*other), "");
    // The count must be exactly three: one refusal line for each of attributes 10, 11 and 12.
    size_t errors = 0;
    for (const LogLine& line : folder.LogLines())
        errors += line == LogLine{3, kNotOwnedLine} ? 1 : 0;
    EXPECT_EQ(errors, 3u) << "one for each SetPolicyAttribute";
    EXPECT_TRUE(folder.Logged(5, "Ardentis: ProvidePolicyRecommendation [Connection ID: 1] [IMV: ImvA] [Policy ID: 1] "
                                 "[Recommendation: 1"));
    EXPECT_TRUE(folder.Logged(5, "Ardentis: SetPolicyAttribute [Connection ID: 1] [IMV: ImvA] [Policy ID: 1] "
                                 "[Attribute ID: 12]"));
    // The owner itself may set them.
    EXPECT_EQ(Set(1, 1, 11, value), TNC_RESULT_SUCCESS);
}

// Each element is a 12-byte header followed by the value minus its first four bytes, padded to a
// multiple of four. The header's length field counts 12 plus the unpadded remainder: 4 extra bytes
// give 0x10, none give 0x0c, and one byte gives 0x0d with the 09 padded by three zeros.
TEST_F(PolicyFunctionsTest, SetPolicyAttribute10_AppendsOneMessageElementPerCall)
{
    EXPECT_EQ(Set(0, 0, 10, {0xAA, 0xBB, 0xCC, 0xDD, 5, 6, 7, 8}), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Set(0, 0, 10, {0xAA, 0xBB, 0xCC, 0xDD}), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Set(0, 0, 10, {0xAA, 0xBB, 0xCC, 0xDD, 9}), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Messages(*first), FromHex("00000ce7 c0000010 00001cb7 05060708"
                                        "00000ce7 c000000c 00001cb7"
                                        "00000ce7 c000000d 00001cb7 09000000"));
}

// Three bytes are fewer than the four that every element consumes.
TEST_F(PolicyFunctionsTest, SetPolicyAttribute10_RefusesValuesThatMakeNoElement)
{
    EXPECT_EQ(Set(0, 0, 10, {1, 2, 3}), TNC_RESULT_INVALID_PARAMETER);
    // Refused by its length alone; the buffer is not read.
    const unsigned char kSmall[4] = {};
    EXPECT_EQ(engine->SetPolicyAttribute(0, 1, 0, 10, kAvpMaxVendorPayload + 5, kSmall), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_TRUE(Messages(*first).empty());
}

// Per IMV, 10 MB of messages plus a 6 MB reason fits, but plus 7 MB does not. The connection-wide
// reason set through SetAttribute counts against the same block.
TEST_F(PolicyFunctionsTest, MessagesAndReasonsThatWouldMakeTheReplyUnwritable_AreRefusedAndTheRestKept)
{
    // 10 MB of messages on rule 0; the reasons of ImvA's rules 0 and 2 share what is left of the
    // IMV's result block.
    const Bytes kMessage(10000000, 0x33);
    ASSERT_EQ(Set(0, 0, 10, kMessage), TNC_RESULT_SUCCESS);
    const Bytes kLongReason(7000000, 'r');
    EXPECT_EQ(Set(0, 0, 11, kLongReason), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(Set(0, 2, 11, kLongReason), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(engine->SetAttribute(0, 1, TNC_7351_ATTRIBUTEID_REASON_STRING, static_cast<uint32_t>(kLongReason.size()),
                                   kLongReason.data()),
              TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(Reason(*first), "");
    EXPECT_EQ(Set(0, 2, 11, Bytes(6000000, 'r')), TNC_RESULT_SUCCESS);
    // With the reason shortened again, there is room for it on rule 0; ImvB's rule is not counted.
    EXPECT_EQ(Set(0, 2, 11, {'s'}), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Set(0, 0, 11, Bytes(6000000, 'r')), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Set(1, 1, 11, kLongReason), TNC_RESULT_SUCCESS);
    // One element: a 12-byte header plus the 10,000,000 value bytes minus the four that are not
    // copied.
    EXPECT_EQ(Messages(*first).size(), 12u + 10000000 - 4);
}

// A length of 0xFFFFFFFF reads up to the first NUL, an explicit length keeps embedded NULs, and a
// shorter length truncates ("abc" with length 2 gives "ab").
TEST_F(PolicyFunctionsTest, SetPolicyAttribute11_ReplacesTheReasonByTheValueToTextRule)
{
    struct Case {
        std::string value;
        uint32_t length;
        std::string reason;
    };
    const Case cases[] = {
        {std::string("reason\0tail", 11), 0xFFFFFFFF, "reason"},
        {std::string("ab\0cd", 5), 5, std::string("ab\0cd", 5)},
        {"abc", 2, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(engine->SetPolicyAttribute(0, 1, 0, 11, c.length,
                                             reinterpret_cast<const unsigned char*>(c.value.data())),
                  TNC_RESULT_SUCCESS);
        EXPECT_EQ(Reason(*first), c.reason);
    }
}

// These refusals log nothing. The read-only IDs 7, 8 and 9, and 12, are reported as unknown on a
// rule the caller owns.
TEST_F(PolicyFunctionsTest, SetPolicyAttribute_RefusesAMissingValueAndUnknownIds)
{
    const unsigned char value[4] = {'a', 'b', 'c', 0};
    EXPECT_EQ(engine->SetPolicyAttribute(0, 1, 0, 11, 4, nullptr), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(engine->SetPolicyAttribute(0, 1, 0, 11, 0, value), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_TRUE(folder.LogLines().empty());
    for (uint32_t attributeId : {7u, 8u, 9u, 12u})
        EXPECT_EQ(engine->SetPolicyAttribute(0, 1, 0, attributeId, 4, value), TNC_RESULT_7351_UNKNOWN_ATTRIBUTE);
    EXPECT_EQ(Reason(*first), "");
}

}  // namespace
