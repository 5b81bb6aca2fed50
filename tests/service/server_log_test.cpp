// The server's "vmd.log" seen from outside while real IMVs run in a VerimondServer process: a
// request's lines are in the file before its IMV call returns, none is lost to kill -9, an IMV's
// lines stand in the order it wrote them, and a crash inside an IMV leaves only whole lines at or
// below LogLevel.
#include "tests/service/child_process.h"
#include "tests/service/server_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kStartedText = "running Corvane Verimond Server.\nstarting...system started.\n\n";
constexpr const char* kProductKey = "Software\\Corvane\\Verimond Server";

std::vector<std::string> LinesOf(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

size_t CountContaining(const std::vector<std::string>& lines, const std::string& text)
{
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != line.npos; }));
}

// The message of a log line, after "yyyy/mm/dd hh:mm:ss TNCS LEVEL ", and its level; nullopt for a
// line that does not have that prefix.
struct LoggedLine {
    unsigned level;
    std::string message;
};

std::optional<LoggedLine> Parse(const std::string& line)
{
    static const std::regex kLayout(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d TNCS (\d+) (.*))");
    std::smatch match;
    if (!std::regex_match(line, match, kLayout))
        return std::nullopt;
    return LoggedLine{static_cast<unsigned>(std::stoul(match[1])), match[2]};
}

class ServerLog : public ::testing::Test {
protected:
    ServerLog()
    {
        port = setup.ConfigureListener();
        setup.AddAppliance();
        std::filesystem::create_directories(work);
    }

    // Installs a copy of the test IMV as "<name>.so" with its mode.
    void InstallImv(const std::string& name, const std::string& mode)
    {
        const std::string path = setup.folder / (name + ".so");
        std::filesystem::copy_file(TEST_IMV_PATH, path, std::filesystem::copy_options::overwrite_existing);
        setup.RegisterImv(name, path);
        environment.push_back({"TEST_IMV_MODE_" + name, mode});
    }

    void StartServer()
    {
        ChildOptions options;
        options.workingFolder = work;
        options.environment = environment;
        options.environment.push_back({"NOTIFY_SOCKET", std::nullopt});
        options.environment.push_back({"TEST_IMV_RECORD", record});
        options.environment.push_back({"TEST_IMV_GATE", gate});
        server.emplace(std::vector<std::string>{VERIMOND_SERVER_PATH, "-debug"}, options);
        ASSERT_TRUE(server->AwaitOutput(kStartedText)) << server->Output() << server->Errors();
        ASSERT_TRUE(Eventually([&] { return PortAccepts(port); }));
    }

    std::string BeginHandshake() const
    {
        return PostOverHttps(port, setup.certificate(), TEST_ENVELOPES "/begin_handshake.xml");
    }

    std::vector<std::string> Log() const { return LinesOf(work + "/vmd.log"); }
    std::vector<std::string> Calls() const { return LinesOf(record); }

    ServerSetup setup;
    uint16_t port = 0;
    const std::string work = setup.folder / "work";
    const std::string record = setup.folder / "calls.txt";
    const std::string gate = setup.folder / "gate";
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::optional<ChildProcess> server;
};

const std::string kPassedToBlocking = "TNC Message Payload of Message Type: 1881857 being passed to IMV: Blocking";

TEST_F(ServerLog, RequestBlockedInsideAnImv_HasItsLinesInTheFileWhileTheCallRuns)
{
    InstallImv("Blocking", "types=1CB701 block");
    StartServer();
    auto reply = std::async(std::launch::async, [&] { return BeginHandshake(); });
    ASSERT_TRUE(Eventually([&] { return CountContaining(Calls(), "Blocking Waits 1") == 1; }));

    const std::vector<std::string> lines = Log();
    EXPECT_EQ(CountContaining(lines, "Ardentis: Begin TNC Handshake. Assigning Connection ID 1"), 1u);
    EXPECT_EQ(CountContaining(lines, "[Connection ID: 1] " + kPassedToBlocking), 1u);

    std::ofstream{gate};
    EXPECT_NE(std::string::npos, reply.get().find("<nTncResult>0</nTncResult>"));
    server->Signal(SIGINT);
    EXPECT_EQ(0, server->Wait());
}

TEST_F(ServerLog, KilledUnderLoad_LosesNoLineOfACallThatTheImvSaw)
{
    InstallImv("Blocking", "types=1CB701 block");
    std::ofstream{gate};
    StartServer();
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int client = 0; client < 8; ++client) {
        clients.emplace_back([&] {
            while (!stop)
                BeginHandshake();
        });
    }
    // Handshakes run freely, then the IMV holds the ones that reach it until the kill.
    const bool loaded = Eventually([&] { return CountContaining(Calls(), "Blocking ReceiveMessage") >= 40; });
    std::filesystem::remove(gate);
    const bool blocked = loaded && Eventually([&] { return CountContaining(Calls(), "Blocking Waits") >= 4; });
    server->Signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, server->Wait());
    stop = true;
    for (std::thread& client : clients)
        client.join();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(blocked);

    const std::vector<std::string> calls = Calls();
    const std::vector<std::string> lines = Log();
    EXPECT_GE(CountContaining(lines, kPassedToBlocking), CountContaining(calls, "Blocking ReceiveMessage"));
    const std::regex kCreated(R"(Blocking NotifyConnectionChange 0 \d+ 0)");
    const auto creations = std::count_if(calls.begin(), calls.end(),
                                         [&](const std::string& call) { return std::regex_match(call, kCreated); });
    EXPECT_GE(CountContaining(lines, "Ardentis: Begin TNC Handshake."), static_cast<size_t>(creations))
        << "a line for each connection the IMV was told of";
}

TEST_F(ServerLog, ImvLoggingInsideACallAndThenFromItsOwnThread_LinesStandInThatOrder)
{
    InstallImv("Twice", "types=1CB701 log-twice");
    StartServer();
    EXPECT_NE(std::string::npos, BeginHandshake().find("<nTncResult>0</nTncResult>"));
    const std::vector<std::string> lines = Log();
    const auto at = [&](const std::string& message) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(message) != line.npos; });
    };
    const auto first = at("TNCS 5 IMV Log Message [IMV: Twice] first.");
    const auto second = at("TNCS 5 IMV Log Message [IMV: Twice] second.");
    ASSERT_NE(first, lines.end());
    ASSERT_NE(second, lines.end());
    EXPECT_LT(first, second);
    server->Signal(SIGINT);
    EXPECT_EQ(0, server->Wait());
}

TEST_F(ServerLog, CrashInsideAnImvWhileAnotherLogs_LeavesWholeLinesOnceEachAndNoneAboveLogLevel)
{
    for (const unsigned logLevel : {0u, 100u}) {
        SCOPED_TRACE(logLevel);
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work);
        WriteDword(kProductKey, "LogLevel", logLevel);
        WriteDword(kProductKey, "LogSize", 10000000);
        environment.clear();
        // The crashing call's dump is some 40 kB of lines, written while four other threads log.
        InstallImv("Crashing", "types=1CB701 crash=8192");
        for (int talker = 0; talker < 4; ++talker)
            InstallImv("Talking" + std::to_string(talker), "chatter");
        StartServer();
        ASSERT_TRUE(Eventually([&] { return CountContaining(Log(), "] chatter ") >= 80; }));
        BeginHandshake();
        const int status = server->Wait();
        EXPECT_NE(0, status) << "ended by the crash";
        EXPECT_NE(-1, status);

        // What a rotation moved aside counts too.
        std::vector<std::string> lines = LinesOf(work + "/vmd.log.old");
        const std::vector<std::string> current = Log();
        lines.insert(lines.end(), current.begin(), current.end());
        std::map<std::string, int> chatter;
        for (const std::string& line : lines) {
            const std::optional<LoggedLine> logged = Parse(line);
            ASSERT_TRUE(logged) << "a torn line: " << line;
            EXPECT_LE(logged->level, logLevel) << line;
            if (logged->message.find("] chatter ") != std::string::npos)
                ++chatter[logged->message];
        }
        EXPECT_GE(chatter.size(), 80u);
        for (const auto& [message, times] : chatter)
            EXPECT_EQ(times, 1) << message;
        server.reset();
    }
}

}  // namespace
