// A real plug-in that crashes inside TNC_IMV_ReceiveMessage: every line written before the crash
// is in the log.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/engine/plugins/plugin_engine_fixture.h"

namespace {

using ImvCrashTest = PluginEngineFixture;

// 3315 { 3316 IMV 0, 3317 { policy number 7 } }
const Bytes kOneRule = FromHex(
    "00000CF3 C000002C 00001CB7"
    "  00000CF4 C0000010 00001CB7 00000000"
    "  00000CF5 C0000010 00001CB7 00000007");

// 3300 { 3303 type 0x1CB701 "hello" }
const Bytes kHelloBatch = FromHex(
    "00000CE4 C0000024 00001CB7"
    "  00000CE7 C0000015 00001CB7 001CB701 68656C6C 6F000000");

// Killed by the fault, or ended by a sanitizer's report of it.
bool Crashed(int status)
{
    // A normal return with status 0 counts as no crash, so EXPECT_EXIT fails if the plug-in does
    // not crash.
    return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

TEST_F(ImvCrashTest, CrashInsideAnImv_LeavesEveryLineWrittenBeforeItInTheLog)
{
    // The plug-in takes message type 0x1CB701, which the batch carries, so the message is passed
    // to it.
    imvs.Install("crashing", "types=1CB701 crash");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    qlfRefPtr<CVerimondServerEngine> engine = CurrentEngine();
    // Lines from starting the engine are counted first and left out of the comparison.
    const size_t before = folder.LogLines().size();

    // EXPECT_EXIT runs the handshake in a child process that dies; the parent reads the log
    // afterwards, so only lines the child had already written out are found. The empty pattern
    // accepts any stderr text.
    EXPECT_EXIT(
        BeginOn(*engine, kOneRule, kHelloBatch),
        Crashed, "");

    const std::vector<LogLine> all = folder.LogLines();
    ASSERT_GE(all.size(), before);
    const std::vector<LogLine> written(all.begin() + static_cast<ptrdiff_t>(before), all.end());
    // The expected tail ends with the plug-in's own line, right after the engine's line giving
    // type 0x1CB701 in decimal, 1881857.
    EXPECT_EQ(written, (std::vector<LogLine>{
                           {5, "Ardentis: Begin TNC Handshake. Assigning Connection ID 1"},
                           {10, "Ardentis: Parsing IMV Information: 3315"},
                           {10, "Ardentis: TNC Message Inner: 3316"},
                           {10, "Ardentis: TNC Message Inner: 3316"},
                           {10, "Ardentis: TNC Message Inner: 3317"},
                           {10, "Ardentis: TNC Message Inner: 3317"},
                           {10, "Ardentis: (TNC_IMV_NotifyConnectionChange): id=1 state=0"},
                           {10, "Ardentis: [Connection ID: 1], Connection State Changed to TNC_CONNECTION_STATE_CREATE."},
                           {10, "Ardentis: (TNC_IMV_NotifyConnectionChange): id=1 state=1"},
                           {10, "Ardentis: [Connection ID: 1] Connection State Changed to TNC_CONNECTION_STATE_HANDSHAKE."},
                           {10, "Ardentis: TNC ReceiveMessage: Connection ID 1, Length 36."},
                           {10, "Ardentis: TNC Parser outer: 3300"},
                           {10, "Ardentis: TNC Message Inner: 3303"},
                           {8, "Ardentis: [Connection ID: 1] TNC Message Payload of Message Type: 1881857 being passed "
                               "to IMV: crashing"},
                           {5, "IMV Log Message [IMV: crashing] about to crash."},
                       }));
}

}  // namespace
