// Whole handshakes in-process through real plug-ins loaded by the engine: the appliance's IMV
// information and batches in, the reply bytes out.
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/plugins/plugin_engine_fixture.h"

namespace {

using PluginHandshakeTest = PluginEngineFixture;

// 3315 { 3316 IMV 0, 3317 { policy number 7, 3318 "corp" } }
const Bytes kSampleImvInformation = FromHex(
    "00000CF3 C000003C 00001CB7"
    "  00000CF4 C0000010 00001CB7 00000000"
    "  00000CF5 C0000020 00001CB7 00000007"
    "    00000CF6 C0000010 00001CB7 636F7270");

// The 3320 to 3323 of a rule still unset: no recommendation (3), don't know (4), no messages,
// no reason.
const std::string kUnsetRuleValues =
    "    00000CF8 C0000010 00001CB7 00000003"
    "    00000CF9 C0000010 00001CB7 00000004"
    "    00000CFA C000000C 00001CB7"
    "    00000CFB C000000C 00001CB7";

// 3300 { 3303 type 0x1CB701 "hello" }
const Bytes kHelloBatch = FromHex(
    "00000CE4 C0000024 00001CB7"
    "  00000CE7 C0000015 00001CB7 001CB701 68656C6C 6F000000");

// The Sample plug-in loads from its built path rather than from a copy, so the reply bytes are
// whatever that plug-in produces. The first request carries its acknowledgement along with the
// still-unset rule. An empty follow-up gets back the finished recommendation, and any later batch
// gets nothing.
TEST_F(PluginHandshakeTest, SampleImv_AcknowledgesTheMessageThenRecommendsAccess)
{
    // Register skips Install's copy and mode variable, so the engine loads the plug-in straight
    // from SAMPLE_IMV_PATH under the name Sample.
    InstalledImvs::Register("Sample", SAMPLE_IMV_PATH);
    // StartEngine reads the registrations made above, so it must come after them. ASSERT stops the
    // test here, because every later call needs a running engine.
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    qlfRefPtr<CVerimondServerEngine> engine = CurrentEngine();

    // BeginOn always sends user "alice", language "en" and the IMV information first, then the
    // first batch, and collects the connection ID, version and reply.
    const ApplianceAnswer first = BeginOn(*engine, kSampleImvInformation, kHelloBatch);
    EXPECT_EQ(TNC_RESULT_SUCCESS, first.result);
    // ApplianceAnswer starts these fields at 0xDEADBEEF, so an output the engine never wrote fails
    // these checks instead of passing by chance.
    EXPECT_EQ(1u, first.connectionId);
    EXPECT_EQ(1u, first.version);
    // 19 { 3300 { 3303 type 0x1CB701 "ACK" } }, then the rule still unset (3 and 4).
    EXPECT_EQ(FromHex("00000013 C000002C 00001CB7"
                      "  00000CE4 C0000020 00001CB7"
                      "    00000CE7 C0000013 00001CB7 001CB701 41434B00"
                      "00000CF3 C0000064 00001CB7"
                      "  00000CF4 C0000010 00001CB7 00000000"
                      "  00000CF5 C0000048 00001CB7 00000007" + kUnsetRuleValues),
              first.reply);

    // An empty batch is the appliance asking again; the IMV's recommendation comes back now, as
    // the rule's values.
    const ApplianceAnswer second = ReceiveOn(*engine, first.connectionId, {});
    EXPECT_EQ(TNC_RESULT_SUCCESS, second.result);
    // Allow (0), compliant (0).
    EXPECT_EQ(FromHex("00000CF3 C0000064 00001CB7"
                      "  00000CF4 C0000010 00001CB7 00000000"
                      "  00000CF5 C0000048 00001CB7 00000007"
                      "    00000CF8 C0000010 00001CB7 00000000"
                      "    00000CF9 C0000010 00001CB7 00000000"
                      "    00000CFA C000000C 00001CB7"
                      "    00000CFB C000000C 00001CB7"),
              second.reply);

    // Once the recommendation has been given, another batch on the same connection still succeeds.
    // The reply is empty, without even the rule block.
    const ApplianceAnswer after = ReceiveOn(*engine, first.connectionId, kHelloBatch);
    EXPECT_EQ(TNC_RESULT_SUCCESS, after.result);
    EXPECT_TRUE(after.reply.empty());
}

// Two policies on one IMV: the first reply holds the message and both rules still unset, and the
// second holds each policy's own reason.
TEST_F(PluginHandshakeTest, PolicyImv_AnswersAtBatchEndingThenGivesEachPolicyItsResult)
{
    // Every callback of this IMV comes from a second thread.
    imvs.Install("Policy", "types=1cb701 answer=batch policy=2/1 thread");
    // The mode string reaches the plug-in through TEST_IMV_MODE_Policy, which Install sets before
    // StartEngine loads the copy.
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    qlfRefPtr<CVerimondServerEngine> engine = CurrentEngine();

    // 3315 { 3316 IMV 0, 3317 { 5, 3318 "p5" }, 3317 { 6 } }
    const Bytes information = FromHex(
        "00000CF3 C000004C 00001CB7"
        "  00000CF4 C0000010 00001CB7 00000000"
        "  00000CF5 C0000020 00001CB7 00000005"
        "    00000CF6 C000000E 00001CB7 70350000"
        "  00000CF5 C0000010 00001CB7 00000006");
    // The information names policy 5 but not policy 6, yet the reply carries a rule block for
    // each.
    const ApplianceAnswer first = BeginOn(*engine, information, kHelloBatch);
    EXPECT_EQ(TNC_RESULT_SUCCESS, first.result);
    // 19 { 3300 { 3303 type 0x1CB701 "batch" } }, then both rules unset.
    EXPECT_EQ(FromHex("00000013 C0000030 00001CB7"
                      "  00000CE4 C0000024 00001CB7"
                      "    00000CE7 C0000015 00001CB7 001CB701 62617463 68000000"
                      "00000CF3 C00000AC 00001CB7"
                      "  00000CF4 C0000010 00001CB7 00000000"
                      "  00000CF5 C0000048 00001CB7 00000005" + kUnsetRuleValues +
                      "  00000CF5 C0000048 00001CB7 00000006" + kUnsetRuleValues),
              first.reply);

    const ApplianceAnswer second = ReceiveOn(*engine, first.connectionId, {});
    EXPECT_EQ(TNC_RESULT_SUCCESS, second.result);
    // Isolate (2), minor non-compliance (1), reasons "policy 0" and "policy 1".
    EXPECT_EQ(FromHex("00000CF3 C00000BC 00001CB7"
                      "  00000CF4 C0000010 00001CB7 00000000"
                      "  00000CF5 C0000050 00001CB7 00000005"
                      "    00000CF8 C0000010 00001CB7 00000002"
                      "    00000CF9 C0000010 00001CB7 00000001"
                      "    00000CFA C000000C 00001CB7"
                      "    00000CFB C0000014 00001CB7 706F6C69 63792030"
                      "  00000CF5 C0000050 00001CB7 00000006"
                      "    00000CF8 C0000010 00001CB7 00000002"
                      "    00000CF9 C0000010 00001CB7 00000001"
                      "    00000CFA C000000C 00001CB7"
                      "    00000CFB C0000014 00001CB7 706F6C69 63792031"),
              second.reply);
    // Count matches exact lines across the whole record file, so this checks a single such call
    // over the entire test.
    EXPECT_EQ(1u, imvs.Count("Policy ->GetAttribute 0 8"));
    // ImvTable lists IMVs in ID order, and Policy is the only one installed. Its flags must equal
    // this value exactly, so any extra flag bit fails.
    EXPECT_EQ(kImvFlagMultiPolicy, ImvTable().at(0).flags);
}

}  // namespace
