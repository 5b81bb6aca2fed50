// Rounds over real plug-ins when the connection goes away under them, when an IMV sends from a
// thread of its own, when an IMV fails for good, and when a rule's policy messages grow large.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/engine/plugins/plugin_engine_fixture.h"

namespace {

using PluginRoundTest = PluginEngineFixture;

// What a test does when its IMV records a line; called on the IMV's calling thread.
std::function<void(const std::string&)> onRecordedLine;

void ForwardRecordedLine(const char* line)
{
    if (onRecordedLine)
        onRecordedLine(line);
}

// The engine's copy of an installed test IMV, kept loaded for its test hooks; the record hook
// is set for the object's life.
class HookedImv {
public:
    explicit HookedImv(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD))
    {
        EXPECT_NE(nullptr, handle) << dlerror();
        if (auto setHook = Find<void (*)(void (*)(const char*))>("TestImv_SetHook"))
            setHook(ForwardRecordedLine);
    }
    ~HookedImv()
    {
        if (auto setHook = Find<void (*)(void (*)(const char*))>("TestImv_SetHook"))
            setHook(nullptr);
        onRecordedLine = nullptr;
        if (handle != nullptr)
            dlclose(handle);
    }
    HookedImv(const HookedImv&) = delete;
    HookedImv& operator=(const HookedImv&) = delete;

    template <typename Function>
    Function Find(const char* name) const
    {
        return handle != nullptr ? reinterpret_cast<Function>(dlsym(handle, name)) : nullptr;
    }

private:
    void* handle;
};

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The lines recorded after the first one equal to marker; all of them when it is missing.
std::vector<std::string> LinesAfter(const std::vector<std::string>& lines, const std::string& marker)
{
    auto found = std::find(lines.begin(), lines.end(), marker);
    return found == lines.end() ? lines : std::vector<std::string>(found + 1, lines.end());
}

uint32_t Delete(CVerimondServerEngine& engine, uint32_t connectionId)
{
    qlfArray<unsigned char> reply;
    return engine.NotifyConnectionChange(connectionId, TNC_CONNECTION_STATE_DELETE, {}, nullptr, reply);
}

bool Contains(const Bytes& bytes, const std::string& text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

const Bytes kHelloBatch = MessageBatch({{0x1CB701, TextBytes("hello")}});
// Alpha (0) and Beta (1), one rule each.
const Bytes kTwoImvsOneRuleEach = ImvInformation({{0, {{5}}}, {1, {{6}}}});

struct DeleteDuringRound {
    std::string when;  // the start of Alpha's recorded line during which the appliance deletes
};

void PrintTo(const DeleteDuringRound& row, std::ostream* out)
{
    *out << row.when;
}

class DeleteDuringRoundTest : public PluginRoundTest, public ::testing::WithParamInterface<DeleteDuringRound> {};

TEST_P(DeleteDuringRoundTest, RoundEndsWithInvalidConnectionAndNoImvHearsOfItAgain)
{
    const std::string alpha = imvs.Install("Alpha", "types=1cb701");
    imvs.Install("Beta", "types=1cb701");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    qlfRefPtr<CVerimondServerEngine> engine = CurrentEngine();
    HookedImv hooked(alpha);
    bool deleted = false;
    onRecordedLine = [&](const std::string& line) {
        if (!deleted && StartsWith(line, "Alpha " + GetParam().when)) {
            deleted = true;
            Delete(*engine, 1);
        }
    };

    const ApplianceAnswer answer = BeginOn(*engine, kTwoImvsOneRuleEach, kHelloBatch);

    ASSERT_TRUE(deleted);
    EXPECT_EQ(TNC_RESULT_INVALID_PARAMETER, answer.result);
    EXPECT_TRUE(answer.reply.empty());
    EXPECT_EQ(std::vector<std::string>{"Beta NotifyConnectionChange 1 1 5"},
              LinesAfter(imvs.Calls(), "Alpha NotifyConnectionChange 0 1 5"));
    EXPECT_TRUE(folder.Logged(0, "ReceiveMessage: Invalid Connection ID."));
}

INSTANTIATE_TEST_SUITE_P(EachPassOfTheRound, DeleteDuringRoundTest,
                         ::testing::Values(DeleteDuringRound{"NotifyConnectionChange 0 1 1"},
                                           DeleteDuringRound{"ReceiveMessage 0 1"},
                                           DeleteDuringRound{"BatchEnding 0 1"},
                                           DeleteDuringRound{"SolicitRecommendation 0 1"}));

TEST_F(PluginRoundTest, DeleteDuringHandshakeNotification_ReusedIdKeepsTheNewHandshakeToItself)
{
    const std::string alpha = imvs.Install("Alpha", "types=1cb701 answer=delivery recommend=0/0");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    qlfRefPtr<CVerimondServerEngine> engine = CurrentEngine();
    HookedImv hooked(alpha);
    ApplianceAnswer second;
    onRecordedLine = [&](const std::string& line) {
        if (line == "Alpha NotifyConnectionChange 0 1 1" && second.connectionId == 0xDEADBEEF) {
            second.connectionId = 0;
            Delete(*engine, 1);
            second = BeginOn(*engine, kOneImvOneRule, {});
        }
    };

    const ApplianceAnswer first = BeginOn(*engine, kOneImvOneRule, kHelloBatch);

    EXPECT_EQ(TNC_RESULT_INVALID_PARAMETER, first.result);
    EXPECT_EQ(TNC_RESULT_SUCCESS, second.result);
    EXPECT_EQ(1u, second.connectionId);
    // The new handshake on ID 1 was solicited once, by its own round; the old round called nobody.
    EXPECT_EQ(1u, imvs.CallsOf("Alpha", "SolicitRecommendation 0 1").size());
    EXPECT_TRUE(imvs.CallsOf("Alpha", "ReceiveMessage").empty());
    EXPECT_TRUE(imvs.CallsOf("Alpha", "->SendMessage").empty());
    // Its rule keeps the recommendation of its own solicitation.
    const ApplianceAnswer after = ReceiveOn(*engine, 1, {});
    EXPECT_EQ(TNC_RESULT_SUCCESS, after.result);
    EXPECT_TRUE(after.reply.empty());
}

TEST_F(PluginRoundTest, SendFromImvThreadDuringEmptyRound_IsRefusedOrDelivered)
{
    const std::string sender = imvs.Install("Sender", "types=1cb701 sender");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    qlfRefPtr<CVerimondServerEngine> engine = CurrentEngine();
    HookedImv hooked(sender);
    auto acceptedSends = hooked.Find<unsigned long (*)()>("TestImv_AcceptedSends");
    ASSERT_NE(nullptr, acceptedSends);

    // Each try is a handshake whose only round is empty; the IMV's thread sends meanwhile.
    constexpr int kTries = 3000;
    unsigned long delivered = 0;
    for (int i = 0; i < kTries && acceptedSends() == 0; ++i) {
        const ApplianceAnswer answer = BeginOn(*engine, kOneImvOneRule, {});
        ASSERT_EQ(TNC_RESULT_SUCCESS, answer.result);
        delivered += Contains(answer.reply, "own") ? 1 : 0;
        Delete(*engine, answer.connectionId);
    }
    // Terminate joins the thread, so every send it made is counted.
    StopEngine();
    EXPECT_EQ(delivered, acceptedSends());
}

TEST_F(PluginRoundTest, PolicyMessagesBeyondOneReply_AreRefusedAndTheRoundStillAnswers)
{
    // Two messages of 10 MB: the second would push the IMV's result block past an AVP's length.
    imvs.Install("Bulk", "types=1cb701 bulk=10000000/2");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    qlfRefPtr<CVerimondServerEngine> engine = CurrentEngine();

    const ApplianceAnswer first = BeginOn(*engine, kOneImvOneRule, {});

    EXPECT_EQ(TNC_RESULT_SUCCESS, first.result);
    EXPECT_EQ((std::vector<std::string>{"Bulk ->SetPolicyAttribute 0", "Bulk ->SetPolicyAttribute 6"}),
              imvs.CallsOf("Bulk", "->SetPolicyAttribute"));
    // 3315 { 3316, 3317 { ..., 3322 { one 3303 of 9,999,996 payload bytes }, 3323 } }
    EXPECT_EQ(12u + 16 + 12 + 4 + 16 + 16 + 12 + 12 + 9999996 + 12, first.reply.size());
}

TEST_F(PluginRoundTest, FatalAnswer_ImvHearsDeleteForItsConnectionsBeforeTerminateThenNothing)
{
    imvs.Install("Failing", "types=1cb701 fatal=ReceiveMessage");
    imvs.Install("Steady", "types=1cb701");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    qlfRefPtr<CVerimondServerEngine> engine = CurrentEngine();
    const Bytes both = ImvInformation({{0, {{5}}}, {1, {{6}}}});
    // Connection 1 has only Steady; 2 (complete) and 3 have both; Failing fails in 3's round.
    ASSERT_EQ(1u, BeginOn(*engine, ImvInformation({{1, {{6}}}}), {}).connectionId);
    ASSERT_EQ(2u, BeginOn(*engine, both, {}).connectionId);
    const ApplianceAnswer failing = BeginOn(*engine, both, kHelloBatch);
    ASSERT_EQ(3u, failing.connectionId);
    EXPECT_EQ(TNC_RESULT_SUCCESS, failing.result);
    // Afterwards: a DELETE, a new handshake on the freed ID 2 and the shutdown reach only Steady.
    Delete(*engine, 2);
    BeginOn(*engine, both, kHelloBatch);
    StopEngine();

    EXPECT_EQ((std::vector<std::string>{"Failing NotifyConnectionChange 0 2 5", "Failing NotifyConnectionChange 0 3 5",
                                        "Failing Terminate 0", "Failing Statics"}),
              LinesAfter(imvs.CallsOf("Failing", ""), "Failing ReceiveMessage 0 3 1cb701 5"));
    EXPECT_EQ(1u, imvs.Count("Steady NotifyConnectionChange 1 2 5"));
    EXPECT_EQ(1u, imvs.Count("Steady ReceiveMessage 1 2 1cb701 5"));
}

}  // namespace
