// VerimondServer as a process: the console run, the service run under a stand-in notification
// socket, installing and removing the service in a temporary unit folder, and the failures.
#include "tests/service/child_process.h"
#include "tests/service/notify_socket.h"
#include "tests/service/server_setup.h"

#include "platform/registry/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The exact console output of a started run. AwaitOutput waits for it, and IsStoppedConsoleRun
// expects it at the start of the stopped run's whole output.
constexpr const char* kStartedText = "running Corvane Verimond Server.\nstarting...system started.\n\n";
// The unit file is written under this name in the test's unit folder, and it is linked under the
// same name in multi-user.target.wants.
constexpr const char* kUnitName = "CorvaneVerimondServer.service";

// Whether output is the whole console output of a run stopped by a console event; the stop wait
// writes a dot per pass while the pieces still run.
bool IsStoppedConsoleRun(const std::string& output)
{
    // The head is the started text, then the termination line, then the shutdown line. For
    // example, head + "..." + tail is accepted, but head + "x" + tail is refused by the dot check
    // below.
    const std::string head = std::string(kStartedText) +
                             "\tgot termination event ...stopping service [Corvane Verimond Server].\n"
                             "\nsystem shutting down...";
    // This must end the output exactly, with both newlines, so a run cut short before "system
    // stopped." fails.
    const std::string kTail = "system stopped.\n\n";
    // Checking the length first keeps the substr below from computing a negative length. Output
    // shorter than head plus tail cannot hold both.
    if (output.size() < head.size() + kTail.size() || output.compare(0, head.size(), head) != 0 ||
        output.compare(output.size() - kTail.size(), kTail.size(), kTail) != 0)
        return false;
    // Only the stop wait's dots may lie between head and tail. An empty middle gives npos below,
    // so a run that wrote no dot also passes.
    const std::string dots = output.substr(head.size(), output.size() - head.size() - kTail.size());
    return dots.find_first_not_of('.') == std::string::npos;
}

// Reads the whole file as one string. The callers only search the result, so text that lacks a
// line makes the search fail rather than throw.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Each test builds its own ServerSetup, with its store, key file and temporary folder, and its own
// copy of the program. Logs and unit files of one test therefore never reach another.
class VerimondServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // copy_file does not create parent folders, so bin must exist before the program is copied
        // into it.
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(work);
        // copy_file refuses an existing target. The fresh temporary folder of each test keeps bin
        // empty here.
        std::filesystem::copy_file(VERIMOND_SERVER_PATH, program);
        // Another user must reach the program (the permission tests run it as "nobody").
        for (const std::string& folder : {setup.folder.path(), bin, work})
            chmod(folder.c_str(), 0755);
    }

    // Without a notification socket and without the test's unit folder unless asked for.
    ChildOptions Options() const
    {
        // The order of these two entries is relied on. Callers set front() for NOTIFY_SOCKET and
        // back() for VERIMOND_UNIT_DIR, so nothing may be added before them.
        ChildOptions options;
        options.workingFolder = work;
        options.environment = {{"NOTIFY_SOCKET", std::nullopt}, {"VERIMOND_UNIT_DIR", std::nullopt}};
        return options;
    }

    // A service run whose start waits in the blocking IMV's initialisation until the gate file
    // exists.
    ChildOptions BlockedStartOptions(const NotifySocket& notify)
    {
        // The IMV is registered before the child starts, so the engine start of that child loads
        // it and waits in its initialisation.
        setup.RegisterImv("Blocking", BLOCKING_IMV_PATH);
        ChildOptions options = Options();
        // front() is NOTIFY_SOCKET here, given a path in place of nullopt.
        options.environment.front().second = notify.path();
        // Appended after the two fixed entries, so back() no longer names VERIMOND_UNIT_DIR in
        // these options.
        options.environment.push_back({"BLOCKING_IMV_GATE", gate});
        return options;
    }

    // Sends the stop while the start is blocked, then lets the start go on.
    void StopDuringBlockedStart(const ChildProcess& server, NotifySocket& notify, std::vector<std::string>& seen)
    {
        // Checkpoint 1 is the first status of a service run. Seeing it proves the start is under
        // way before SIGTERM is sent.
        ASSERT_TRUE(notify.AwaitMessage("STATUS=Starting (checkpoint 1)", seen));
        // The signal arrives while the IMV's initialisation still waits for the gate file.
        server.Signal(SIGTERM);
        // Time for the stop to reach the dispatcher while no stop is accepted; it is held either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The temporary stream creates the empty gate file and closes it at once. Its existence
        // alone releases the blocking IMV.
        std::ofstream{gate};
    }

    // The lines of the run's log that hold the text.
    size_t Logged(const std::string& text) const
    {
        // The log read is the one in the working folder, which only console runs use. Service runs
        // log next to the program in bin.
        std::ifstream log(work + "/vmd.log");
        size_t count = 0;
        // Lines are counted, not occurrences, so text that appears twice on one line counts once.
        for (std::string line; std::getline(log, line);)
            count += line.find(text) != std::string::npos;
        return count;
    }

    // Waits until the listener on the port answers and serves the appliance.
    bool ServesTheApplianceOn(uint16_t port) const
    {
        // The && short-circuits, so the single POST is tried only after the port accepts. The POST
        // itself is not retried.
        return Eventually([&] { return PortAccepts(port); }) &&
               PostOverHttps(port, setup.certificate(), TEST_ENVELOPES "/get_imv_info.xml")
                       .find("<nTncResult>0</nTncResult>") != std::string::npos;
    }

    // WithUnitFolder points the child at the test's own unit folder instead of the machine's.
    ChildOptions WithUnitFolder() const
    {
        // This must start from fresh Options(): back() is VERIMOND_UNIT_DIR only until something
        // is pushed after it.
        ChildOptions options = Options();
        options.environment.back().second = units;
        std::filesystem::create_directories(units);
        // The folder is readable and searchable for other users, so a run as "nobody" can reach
        // it.
        chmod(units.c_str(), 0755);
        return options;
    }

    // Declared first because members are initialised in declaration order. The paths below are
    // built from setup.folder.
    ServerSetup setup;
    const std::string bin = setup.folder / "bin";
    const std::string work = setup.folder / "work";
    const std::string gate = setup.folder / "gate";
    const std::string units = setup.folder / "units";
    // The copy made in SetUp. The service tests expect vmd.log in this copy's folder.
    const std::string program = bin + "/VerimondServer";
};

TEST_F(VerimondServerTest, ConsoleRun_ServesAHandshakeOverHttpsAndStopsOnCtrlC)
{
    // The returned port is the one the listener must bind, and the test waits on it below.
    const uint16_t port = setup.ConfigureListener();
    setup.AddAppliance();
    setup.RegisterImv("Sample IMV", SAMPLE_IMV_PATH);

    // "-debug" selects the console run. Options() leaves out NOTIFY_SOCKET, so the run is not a
    // service run.
    ChildProcess server({program, "-debug"}, Options());
    ASSERT_TRUE(server.AwaitOutput(kStartedText)) << server.Output() << server.Errors();
    // The started text can be written before the listener has bound, so the port is polled.
    ASSERT_TRUE(Eventually([&] { return PortAccepts(port); }));

    const std::string reply = PostOverHttps(port, setup.certificate(), TEST_ENVELOPES "/begin_handshake.xml");
    EXPECT_NE(std::string::npos, reply.find("<nTncResult>0</nTncResult>")) << reply;
    // Connection ID 1 is expected because this is the first handshake this fresh server serves.
    EXPECT_NE(std::string::npos, reply.find("<nConnectionID>1</nConnectionID>")) << reply;
    EXPECT_NE(std::string::npos, reply.find("<strBinaryVerimondServerResponse>")) << reply;

    // SIGINT stands for Ctrl+C in the console run.
    server.Signal(SIGINT);
    EXPECT_EQ(0, server.Wait());
    EXPECT_TRUE(IsStoppedConsoleRun(server.Output())) << server.Output();
    EXPECT_EQ("", server.Errors());
    // The console run keeps its working folder.
    EXPECT_TRUE(std::filesystem::exists(work + "/vmd.log"));
    // No log beside the program shows the console run did not switch folders.
    EXPECT_FALSE(std::filesystem::exists(bin + "/vmd.log"));
}

TEST_F(VerimondServerTest, ConsoleRun_EveryConsoleEventStopsIt)
{
    // Each signal gets a fresh process. SCOPED_TRACE reports the signal number of any failing
    // pass.
    for (int signal : {SIGQUIT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(signal);
        ChildProcess server({program, "-debug"}, Options());
        ASSERT_TRUE(server.AwaitOutput(kStartedText)) << server.Output();
        server.Signal(signal);
        EXPECT_EQ(0, server.Wait());
        EXPECT_TRUE(IsStoppedConsoleRun(server.Output())) << server.Output();
        EXPECT_EQ("", server.Errors());
    }
}

TEST_F(VerimondServerTest, ConsoleRunWhoseControlThreadCannotStart_FailsToStartAndSaysWhy)
{
    ChildOptions options = Options();
    // The preloaded object makes the start of the control thread fail.
    options.environment.push_back({"LD_PRELOAD", NO_CONSOLE_THREAD_PATH});
#ifdef __SANITIZE_ADDRESS__
    // The preloaded object comes before the sanitizer's runtime in the list of libraries.
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    // The old ASAN_OPTIONS are kept and the new one is appended after a colon. If the variable was
    // unset, the result starts with a bare colon.
    options.environment.push_back(
        {"ASAN_OPTIONS", std::string(asanOptions != nullptr ? asanOptions : "") + ":verify_asan_link_order=0"});
#endif
    // The run is expected to end on its own, with only the error line as output.
    ChildProcess server({program, "-debug"}, options);
    // A run that started anyway could be stopped by nothing but SIGKILL.
    if (server.AwaitOutput(kStartedText))
        server.Signal(SIGTERM);
    // Only the low 8 bits of an exit code reach the parent, so the process's 0x80004005 is seen as
    // 0x05.
    EXPECT_EQ(0x05, server.Wait());  // 0x80004005
    // The whole output is this one line, so the "running" line must not appear before it.
    EXPECT_EQ("error from SetConsoleCtrlHandler encountered: no thread for Ctrl+C and the stop signals could be "
              "started\n",
              server.Output());
    EXPECT_EQ("", server.Errors());
}

// A console run whose secrets are stored with a key file of the test's own, which the test takes
// away, breaks or replaces as a careless administrator would.
class ServerKeyFile : public VerimondServerTest {
protected:
    // setenv runs before the listener and appliance are configured. Their password and secret are
    // then stored with this key file, and every child inherits the variable.
    void SetUp() override
    {
        setenv("VERIMOND_KEYFILE", keyFile.c_str(), 1);
        VerimondServerTest::SetUp();
        // The port is kept in a member for ServesTheAppliance and PortAccepts in the tests.
        port = setup.ConfigureListener();
        setup.AddAppliance();
    }

    // Waits until the listener answers and serves the appliance, whose secret the server must
    // have read with the key file.
    bool ServesTheAppliance() const { return ServesTheApplianceOn(port); }

    // Checks that the listener failed once for want of its password and then came back once.
    void ExpectOneFailedStartOfTheListenerThenOneBind() const
    {
        // Each count must be exactly 1. A second failure or a second bind would mean the listener
        // was restarted more than once.
        EXPECT_EQ(1u, Logged("soap_ssl_server_context failed for verimondServer"));
        EXPECT_EQ(1u, Logged("Key file \"" + setup.folder / "server.pem" + "\" not usable: the password does not "
                             "decrypt the key"));
        EXPECT_EQ(1u, Logged("Bind successful: socket="));
    }

    // A member of the derived class is initialised after the base class, so setup.folder already
    // exists here.
    const std::string keyFile = setup.folder / "keys-of-the-test.bin";
    uint16_t port = 0;
};

TEST_F(ServerKeyFile, DeletedBeforeStartThenRestored_IsFollowedWithoutARestart_AndNoneIsCreated)
{
    // Renaming leaves no key file at all when the server starts, and the backup keeps the keys.
    std::filesystem::rename(keyFile, keyFile + ".backup");
    ChildProcess server({program, "-debug"}, Options());
    ASSERT_TRUE(server.AwaitOutput(kStartedText)) << server.Output() << server.Errors();
    // The first failed listener start shows the server has tried the password without the key
    // file.
    ASSERT_TRUE(Eventually([&] { return Logged("soap_ssl_server_context failed") == 1; }));
    EXPECT_FALSE(PortAccepts(port));
    // The server must not create a key file of its own in place of the missing one.
    EXPECT_FALSE(std::filesystem::exists(keyFile));

    // Copied back, not moved: the server must not read it half-written.
    std::filesystem::copy_file(keyFile + ".backup", keyFile);
    // The appliance is served only if the restored keys decrypt both the listener password and the
    // appliance secret.
    EXPECT_TRUE(ServesTheAppliance());
    server.Signal(SIGINT);
    EXPECT_EQ(0, server.Wait());
    EXPECT_EQ("", server.Errors());
    // The absence of the key file is logged exactly once, however often the server looks again.
    EXPECT_EQ(1u, Logged("No stored secret can be read until the key file can be: the key file " + keyFile +
                         " does not exist"));
    EXPECT_EQ(1u, Logged("The key file " + keyFile + " can be read again: the stored secrets are read with it"));
    // Confirms that no new keys were generated at any point of the run.
    EXPECT_EQ(0u, Logged("Created a new key file"));
    ExpectOneFailedStartOfTheListenerThenOneBind();
}

TEST_F(ServerKeyFile, ReplacedWhileRunningByOneThatDecryptsTheStoredSecrets_IsFollowedWithoutARestart)
{
    // The right keys are set aside under ".right" while a wrong file takes their place.
    std::filesystem::rename(keyFile, keyFile + ".right");
    std::ofstream(keyFile, std::ios::binary) << std::string(48, 'w');
    ChildProcess server({program, "-debug"}, Options());
    ASSERT_TRUE(server.AwaitOutput(kStartedText)) << server.Output() << server.Errors();
    ASSERT_TRUE(Eventually([&] { return Logged("soap_ssl_server_context failed") == 1; }));
    EXPECT_FALSE(PortAccepts(port));

    // The rename swaps the file in one step, so the server never reads a partly written file.
    std::filesystem::rename(keyFile + ".right", keyFile);
    EXPECT_TRUE(ServesTheAppliance());
    server.Signal(SIGINT);
    EXPECT_EQ(0, server.Wait());
    EXPECT_EQ("", server.Errors());
    EXPECT_EQ(1u, Logged("The key file " + keyFile + " holds other keys now: the stored secrets are read with them"));
    // The wrong file could be read, so the missing-key message must not appear.
    EXPECT_EQ(0u, Logged("No stored secret can be read"));
    ExpectOneFailedStartOfTheListenerThenOneBind();
}

// The newest change the store's journal holds: any write adds to it.
int64_t JournalEnd()
{
    // JournalEnd returns -1 when the store cannot be opened, the query fails or no row comes back.
    // coalesce turns an empty journal into 0.
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;
    int64_t end = -1;
    if (sqlite3_open_v2(RegistryStorePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT coalesce(max(seq), 0) FROM journal", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW)
        end = sqlite3_column_int64(query, 0);
    // sqlite3_finalize and sqlite3_close accept null, so cleanup is the same on every failure
    // path.
    sqlite3_finalize(query);
    sqlite3_close(db);
    return end;
}

TEST_F(VerimondServerTest, SecondServerOnTheStore_RefusesToStartSaysWhyAndChangesNothing)
{
    const uint16_t port = setup.ConfigureListener();
    setup.AddAppliance();
    setup.RegisterImv("Sample IMV", SAMPLE_IMV_PATH);
    // The key under which the engine records a loaded IMV named "Sample IMV".
    const std::string loaded = std::string(kLoadedImvsPath) + "\\Sample IMV";
    ChildProcess first({program, "-debug"}, Options());
    ASSERT_TRUE(first.AwaitOutput(kStartedText)) << first.Output() << first.Errors();
    ASSERT_TRUE(ServesTheApplianceOn(port));
    // The baseline is taken only after the first server has finished writing its start-up records.
    // Those records would otherwise look like writes by the second server.
    ASSERT_TRUE(Eventually([&] { return KeyExists(loaded); }));
    const int64_t journalEnd = JournalEnd();
    const uint32_t versionListNumber = StoredVersionListNumber();

    // Both processes use the same store path, so the expected reason names the store and its lock
    // file.
    const std::string reason = "another VerimondServer runs on the registry store " + RegistryStorePath() +
                               " (it holds " + RegistryStorePath() + ".server-lock)";
    std::string output;
    // The console run refuses to start, and its exit code is truncated to 0x05 as before.
    EXPECT_EQ(0x05, RunToEnd({program, "-debug"}, output, Options()));  // 0x80004005
    EXPECT_EQ("running Corvane Verimond Server.\nThe server does not start: " + reason + ".\n", output);

    // The service run must refuse too, reporting through the notification socket instead of the
    // console.
    NotifySocket notify(setup.folder / "notify");
    ChildOptions service = Options();
    service.environment.front().second = notify.path();
    ChildProcess second({program}, service);
    EXPECT_EQ(0x05, second.Wait());  // 0x4005
    std::vector<std::string> seen;
    // Messages are collected until a second passes with none, so seen.back() is the last status.
    while (std::optional<std::string> message = notify.Receive(std::chrono::seconds(1)))
        seen.push_back(*message);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ("STATUS=Stopped with service-specific error 0x4005: the server did not start: " + reason, seen.back());
    // A refused service run must never report ready.
    EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), "READY=1\nSTATUS=Running"));

    // Unchanged journal end, version number and loaded key show that the refused server wrote
    // nothing to the store.
    EXPECT_EQ(journalEnd, JournalEnd());
    EXPECT_EQ(versionListNumber, StoredVersionListNumber());
    EXPECT_TRUE(KeyExists(loaded));
    EXPECT_TRUE(ServesTheApplianceOn(port));
    first.Signal(SIGINT);
    EXPECT_EQ(0, first.Wait());

    // The lock goes with the server that held it.
    ChildProcess next({program, "-debug"}, Options());
    // The lock is released when the first server exits, so a new server can start on the same
    // store.
    EXPECT_TRUE(next.AwaitOutput(kStartedText)) << next.Output();
    next.Signal(SIGINT);
    EXPECT_EQ(0, next.Wait());
}

TEST_F(VerimondServerTest, StoreReplacedOrDeletedUnderARunningServer_IsFollowedAndLoggedWithItsPath)
{
    // The port is not kept: the store is replaced below, and only later ports are checked.
    setup.ConfigureListener();
    setup.AddAppliance();
    ChildProcess server({program, "-debug"}, Options());
    ASSERT_TRUE(server.AwaitOutput(kStartedText)) << server.Output() << server.Errors();
    const std::string store = RegistryStorePath();
    // The log line expected each time the server notices a different store file.
    const std::string followed = "the registry store " + store + " is not the file read before";

    // A copy of the store's file, changed and moved into place, as a restore would.
    const std::string copy = store + ".restored";
    std::filesystem::copy_file(store, copy);
    const uint16_t restoredPort = FreePort();
    ChildOptions onCopy;
    // vmdreg edits the copy alone, because VERIMOND_REGISTRY points it there.
    onCopy.environment = {{"VERIMOND_REGISTRY", copy}};
    std::string output;
    ASSERT_EQ(0, RunToEnd({VMDREG_PATH, "set", "HKLM\\Software\\Corvane\\Verimond Server", "SecureSoapPort",
                           "REG_DWORD", std::to_string(restoredPort)},
                          output, onCopy))
        << output;
    // rename replaces the file under the same path, so the running server finds a different file
    // there.
    std::filesystem::rename(copy, store);
    EXPECT_TRUE(ServesTheApplianceOn(restoredPort));
    EXPECT_TRUE(Eventually([&] { return Logged(followed) == 1; }));

    // Every file of the store deleted, and a new store written.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(store + suffix);
    // ConfigureListener writes a new store from scratch with a fresh port.
    const uint16_t newPort = setup.ConfigureListener();
    // The new store lacks the appliance until it is added again.
    setup.AddAppliance();
    EXPECT_TRUE(ServesTheApplianceOn(newPort));
    // The old listener must be gone, not merely joined by a new one.
    EXPECT_FALSE(PortAccepts(restoredPort));
    // Exactly two follow-ups are logged: one for the restore and one for the new store.
    EXPECT_TRUE(Eventually([&] { return Logged(followed) == 2; }));
    server.Signal(SIGINT);
    EXPECT_EQ(0, server.Wait());
    EXPECT_EQ("", server.Errors());

    // A restart serves the new store as well.
    ChildProcess restarted({program, "-debug"}, Options());
    ASSERT_TRUE(restarted.AwaitOutput(kStartedText)) << restarted.Output();
    EXPECT_TRUE(ServesTheApplianceOn(newPort));
    restarted.Signal(SIGINT);
    EXPECT_EQ(0, restarted.Wait());
}

TEST_F(ServerKeyFile, SameKeysCopiedOverAndRewrittenSlowlyUnderLoad_CutNoConnectionAndLogNothing)
{
    ChildProcess server({program, "-debug"}, Options());
    ASSERT_TRUE(server.AwaitOutput(kStartedText)) << server.Output() << server.Errors();
    ASSERT_TRUE(ServesTheAppliance());

    // The appliance's requests, one after another, for as long as the file is written over.
    std::atomic<bool> writing{true};
    std::atomic<int> served{0};
    std::atomic<int> failed{0};
    std::thread appliance([&] {
        while (writing.load()) {
            const bool answered = PostOverHttps(port, setup.certificate(), TEST_ENVELOPES "/get_imv_info.xml")
                                      .find("<nTncResult>0</nTncResult>") != std::string::npos;
            // This picks the counter to increment, so each request is counted exactly once.
            ++(answered ? served : failed);
        }
    });
    // The copy holds the same keys, so each rewrite below must leave the secrets readable.
    const std::string copy = setup.folder / "keys-copy.bin";
    std::filesystem::copy_file(keyFile, copy);
    std::string output;
    for (int round = 0; round < 5; ++round)
        EXPECT_EQ(0, RunToEnd({"cp", copy, keyFile}, output)) << output;
    // Rewritten in place a byte at a time, as a slow copy would.
    const std::string keys = ReadFile(copy);
    // O_TRUNC empties the file first. With a 10 ms pause per byte, a 48-byte key file stays short
    // for about half a second.
    const int fd = open(keyFile.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (char byte : keys) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(1, write(fd, &byte, 1));
    }
    close(fd);
    // A last change that the server reports: once it is logged, every change before it was followed.
    chmod(keyFile.c_str(), 0640);
    // This mode warning is the last change the server reports, so every earlier change has been
    // read by the time it appears.
    EXPECT_TRUE(Eventually([&] { return Logged("can be read by other users (mode 0640)") == 1; }));
    // The appliance thread is stopped only after that point, so its requests covered every
    // rewrite.
    writing.store(false);
    appliance.join();

    // Not one request may fail while the file was short or being rewritten.
    EXPECT_EQ(0, failed.load());
    EXPECT_LT(0, served.load());
    server.Signal(SIGINT);
    EXPECT_EQ(0, server.Wait());
    // Despite the short reads, the server must not have reported a wrong size, unreadable secrets
    // or new keys.
    EXPECT_EQ(0u, Logged("bytes, not the 48 of a key file"));
    EXPECT_EQ(0u, Logged("No stored secret can be read"));
    EXPECT_EQ(0u, Logged("holds other keys now"));
    // A single bind means the listener was never restarted.
    EXPECT_EQ(1u, Logged("Bind successful: socket="));
}

TEST_F(VerimondServerTest, Switch_DebugInAnyCaseAfterDashOrSlashRunsInTheConsole)
{
    // Both the slash and the dash prefix are accepted, in any case.
    for (const char* option : {"/DEBUG", "-Debug"}) {
        SCOPED_TRACE(option);
        ChildProcess server({program, option}, Options());
        ASSERT_TRUE(server.AwaitOutput(kStartedText)) << server.Output();
        server.Signal(SIGINT);
        EXPECT_EQ(0, server.Wait());
    }
}

TEST_F(VerimondServerTest, NoSwitchWithoutSystemd_EndsWith1AndSaysNothing)
{
    // None of these is a recognised switch: the prefix is missing or doubled, the word is
    // lengthened, or the word is absent.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"debug"}, {"-debugx"}, {"--debug"}, {"/"}, {"-other"}}) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Without NOTIFY_SOCKET the program is not under systemd, so it ends at once.
        ChildProcess server(argv, Options());
        // argv.size() identifies which argument list failed.
        EXPECT_EQ(1, server.Wait()) << argv.size();
        EXPECT_EQ("", server.Output());
        EXPECT_EQ("", server.Errors());
    }
}

TEST_F(VerimondServerTest, ServiceRun_ReportsReadyAndStoppingToSystemdAndExitsCleanly)
{
    NotifySocket notify(setup.folder / "notify");
    ChildOptions options = Options();
    // Setting front() gives the service run the test socket as its systemd notification socket.
    options.environment.front().second = notify.path();
    ChildProcess server({program}, options);

    std::vector<std::string> seen;
    ASSERT_TRUE(notify.AwaitMessage("READY=1", seen)) << server.Errors();
    // Each checkpoint extends systemd's start timeout by the given microseconds: 100000 for
    // checkpoint 1, 3000000 for checkpoint 2.
    EXPECT_EQ((std::vector<std::string>{"STATUS=Starting (checkpoint 1)\nEXTEND_TIMEOUT_USEC=100000",
                                        "STATUS=Starting (checkpoint 2)\nEXTEND_TIMEOUT_USEC=3000000",
                                        "READY=1\nSTATUS=Running"}),
              seen);

    // An interrogation repeats the running state.
    server.Signal(SIGHUP);
    // Cleared so that the count below covers only what followed the SIGHUP.
    seen.clear();
    ASSERT_TRUE(notify.AwaitMessage("STATUS=Running", seen));
    // The interrogation sends exactly one message.
    EXPECT_EQ(1u, seen.size());

    server.Signal(SIGTERM);
    seen.clear();
    ASSERT_TRUE(notify.AwaitMessage("STOPPING=1", seen));
    // rfind(..., 0) == 0 is a prefix test. Only the start of the stopping message is fixed; the
    // rest is not checked.
    EXPECT_EQ(0u, seen.front().rfind("STOPPING=1\nSTATUS=Stopping (checkpoint 3)\n", 0)) << seen.front();
    EXPECT_EQ(0, server.Wait());
    while (std::optional<std::string> message = notify.Receive(std::chrono::seconds(1)))
        seen.push_back(*message);
    // The final status is sent after STOPPING, just before the process ends.
    EXPECT_EQ("STATUS=Stopped", seen.back());

    EXPECT_EQ("", server.Output());
    EXPECT_EQ("", server.Errors());
    // The service run works in the program's folder.
    EXPECT_TRUE(std::filesystem::exists(bin + "/vmd.log"));
    EXPECT_FALSE(std::filesystem::exists(work + "/vmd.log"));
}

TEST_F(VerimondServerTest, ServiceRun_StopDuringTheStartIsHeldUntilItRuns)
{
    NotifySocket notify(setup.folder / "notify");
    ChildProcess server({program}, BlockedStartOptions(notify));
    std::vector<std::string> seen;
    StopDuringBlockedStart(server, notify, seen);

    // The stop is reported only after the service has reported running.
    ASSERT_TRUE(notify.AwaitMessage("STOPPING=1", seen));
    // seen holds every message since the start, so READY must lie among those before STOPPING.
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), "READY=1\nSTATUS=Running"));
    EXPECT_EQ(0, server.Wait());
}

TEST_F(VerimondServerTest, FailedStart_EndsWithItsExitCode)
{
#ifdef __SANITIZE_THREAD__
    // The test needs a stack limit that ThreadSanitizer's memory layout cannot work under.
    GTEST_SKIP() << "ThreadSanitizer cannot lay out its memory under the stack limit this needs";
#endif
    // The engine starts with its IMV, but no thread of the server can start; the control threads
    // have stacks of their own size.
    setup.RegisterImv("Recorder", TEST_IMV_PATH);
    // The recording IMV writes each call it receives to this file.
    const std::string calls = setup.folder / "calls.txt";
    ChildOptions console = Options();
    // The threads of the server cannot start with these options, while the IMV's engine still can.
    console.threadStacksTooLarge = true;
    console.environment.push_back({"TEST_IMV_RECORD", calls});
    std::string output;
    EXPECT_EQ(0x05, RunToEnd({program, "-debug"}, output, console));  // 0x80004005
    // Only the first console line is written before the failure.
    EXPECT_EQ("running Corvane Verimond Server.\n", output);
    // What had started was stopped before the process ended.
    EXPECT_NE(std::string::npos, ReadFile(calls).find("test_imv Terminate 0\n")) << ReadFile(calls);

    NotifySocket notify(setup.folder / "notify");
    ChildOptions service = Options();
    service.threadStacksTooLarge = true;
    service.environment.front().second = notify.path();
    ChildProcess server({program}, service);
    EXPECT_EQ(0x05, server.Wait());  // 0x4005
    std::vector<std::string> seen;
    while (std::optional<std::string> message = notify.Receive(std::chrono::seconds(1)))
        seen.push_back(*message);
    ASSERT_FALSE(seen.empty());
    // The service reports its failed start as its last status.
    EXPECT_EQ("STATUS=Stopped with service-specific error 0x4005", seen.back());
}

TEST_F(VerimondServerTest, FailedStart_StopHeldDuringItIsNotDeliveredToTheStoppedService)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer cannot lay out its memory under the stack limit this needs";
#endif
    // The engine start waits in the IMV's initialisation; then no thread of the server can start.
    NotifySocket notify(setup.folder / "notify");
    // The threadStacksTooLarge flag is added to the blocked start, so the held start ends in
    // failure.
    ChildOptions options = BlockedStartOptions(notify);
    options.threadStacksTooLarge = true;
    ChildProcess server({program}, options);
    std::vector<std::string> seen;
    StopDuringBlockedStart(server, notify, seen);

    EXPECT_EQ(0x05, server.Wait());  // 0x4005
    while (std::optional<std::string> message = notify.Receive(std::chrono::seconds(1)))
        seen.push_back(*message);
    // A stopped service gets no control: its last status stays the failed start's.
    EXPECT_EQ("STATUS=Stopped with service-specific error 0x4005", seen.back());
    // This searches for any STOPPING message by prefix. The held stop must never be reported.
    EXPECT_EQ(seen.end(), std::find_if(seen.begin(), seen.end(), [](const std::string& message) {
                  return message.rfind("STOPPING=1", 0) == 0;
              }));
}

TEST_F(VerimondServerTest, Install_WritesAndEnablesTheUnitAndRemoveDeletesIt)
{
    const ChildOptions options = WithUnitFolder();
    std::string output;
    // "-service" installs the unit in the folder given by VERIMOND_UNIT_DIR.
    EXPECT_EQ(0, RunToEnd({program, "-service"}, output, options));
    EXPECT_EQ("Registering service...\nCreated service [Corvane Verimond Server] successfully.\n", output);
    const std::string unit = ReadFile(units + "/" + kUnitName);
    // ExecStart holds the program's absolute path in quotes.
    EXPECT_NE(std::string::npos, unit.find("\nExecStart=\"" + program + "\"\n")) << unit;
    // find returning 0 means the unit file begins with this comment line.
    EXPECT_EQ(0u, unit.find("# Manages Verimond for the Corvane's Trusted Network Connect (TNC) implementation\n"));
    // The symlink under multi-user.target.wants is what enables the unit.
    EXPECT_TRUE(std::filesystem::is_symlink(units + "/multi-user.target.wants/" + kUnitName));

    // A second install finds the unit already present and ends with 1.
    EXPECT_EQ(1, RunToEnd({program, "-service"}, output, options));
    EXPECT_EQ("Registering service...\nCreateService failed.\n"
              "Error [Service exists] occured during creation of service [Corvane Verimond Server].\n",
              output);

    // The uninstall switch is also matched in any case.
    EXPECT_EQ(0, RunToEnd({program, "/UnRegService"}, output, options));
    // This message has no trailing newline.
    EXPECT_EQ("Unregistering service...\nDeletion of service succeeded.", output);
    EXPECT_FALSE(std::filesystem::exists(units + "/" + kUnitName));

    // Removing a unit that no longer exists ends with 255.
    EXPECT_EQ(255, RunToEnd({program, "-unregservice"}, output, options));
    EXPECT_EQ("Unregistering service...\nFailed to open service for deletion.\n", output);
}

TEST_F(VerimondServerTest, Install_WithAPath_RegistersThatPathAbsolutely)
{
    std::string output;
    // The relative path is resolved against the child's working folder, work.
    EXPECT_EQ(0, RunToEnd({program, "-service", "relative/VerimondServer"}, output, WithUnitFolder()));
    EXPECT_NE(std::string::npos,
              ReadFile(units + "/" + kUnitName).find("\nExecStart=\"" + work + "/relative/VerimondServer\"\n"));
}

TEST_F(VerimondServerTest, InstallAndRemove_WithoutPermission_SayAccessDenied)
{
    ChildOptions options = WithUnitFolder();
    std::string output;
    // Installed first as the test's own user, so the removal below has a unit to refuse.
    ASSERT_EQ(0, RunToEnd({program, "-service"}, output, options));
    // Root may write anywhere: the program then runs as "nobody".
    options.asNobody = true;
    // Only a non-root test user makes the folder read-only. Root runs the program as "nobody", who
    // cannot write to it anyway.
    if (getuid() != 0)
        chmod(units.c_str(), 0555);
    // Both files are removed so the next install must create them, which is what the permission
    // check refuses.
    std::filesystem::remove(units + "/" + kUnitName);
    std::filesystem::remove(units + "/multi-user.target.wants/" + kUnitName);

    EXPECT_EQ(1, RunToEnd({program, "-service"}, output, options));
    EXPECT_EQ("Registering service...\nCreateService failed.\n"
              "Error [Access denied] occured during creation of service [Corvane Verimond Server].\n",
              output);

    // Write permission is restored, and the program runs as the test's own user again, for a real
    // install.
    chmod(units.c_str(), 0755);
    options.asNobody = false;
    ASSERT_EQ(0, RunToEnd({program, "-service"}, output, options));
    options.asNobody = true;
    if (getuid() != 0)
        chmod(units.c_str(), 0555);
    // "nobody" cannot delete the unit from the read-only folder.
    EXPECT_EQ(255, RunToEnd({program, "-unregservice"}, output, options));
    EXPECT_EQ("Unregistering service...\nDeleteService failed.\n"
              "Error [Access denied] occured while deleting service.\n",
              output);
    // A refused removal must leave the unit in place.
    EXPECT_TRUE(std::filesystem::exists(units + "/" + kUnitName));
    // The folder's mode is restored once the refused removal has been checked.
    chmod(units.c_str(), 0755);
}

TEST_F(VerimondServerTest, InstallAndRemove_WithoutSystemd_SayTheManagerCannotBeOpened)
{
    // sd_booted() is positive only on a machine booted with systemd. There the service manager
    // would open, so the test is skipped.
    if (sd_booted() > 0)
        GTEST_SKIP() << "systemd runs on this machine";
    std::string output;
    EXPECT_EQ(1, RunToEnd({program, "-service"}, output, Options()));
    EXPECT_EQ("Registering service...\nOpenSCManager failed.\n", output);
    EXPECT_EQ(255, RunToEnd({program, "-unregservice"}, output, Options()));
    // Like the other removal messages, this one ends without a newline.
    EXPECT_EQ("Unregistering service...\nCould not open SC Manager.", output);
}

}  // namespace
