// The registry watcher in a running server (engine, SOAP server, watcher) over a real store,
// while a second process (vmdreg) writes the registry as an administrator or installer would.
#include "service/verimond_server.h"
#include "service/vmd_registry.h"
#include "tests/service/child_process.h"
#include "tests/service/server_setup.h"

#include "foundation/registry_settings.h"
#include "foundation/server_log.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

const std::string kProductKey = std::string("HKLM\\") + kProductKeyPath;
const std::string kImvsKey = std::string("HKLM\\") + kImvsKeyPath;

class RegistryWatcherTest : public ::testing::Test {
protected:
    // The log is opened in the working folder of its first line: each test starts with it closed.
    void SetUp() override
    {
        CloseLog();
        previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(setup.folder.path());
        port = setup.ConfigureListener();
        setup.AddAppliance();
    }

    void TearDown() override
    {
        if (started) {
            EXPECT_TRUE(StopWhatStarted());
        }
        CloseLog();
        std::filesystem::current_path(previousFolder);
    }

    // The watches are armed when the start returns: a change written right after it is seen.
    void Start()
    {
        ASSERT_EQ(0u, verimondServerStart());
        started = true;
    }

    // vmdreg writes the value from its own process.
    static void Set(const std::string& key, const std::string& name, const std::string& type, const std::string& data)
    {
        std::string output;
        ASSERT_EQ(0, RunToEnd({VMDREG_PATH, "set", key, name, type, data}, output)) << output;
    }

    // The watcher's trace lines in the log so far.
    static size_t TraceLines()
    {
        std::ifstream log("vmd.log");
        std::string line;
        size_t count = 0;
        while (std::getline(log, line))
            count += line.find("- VMDRegistry_Running -") != std::string::npos;
        return count;
    }

    static std::string LogText()
    {
        std::ifstream log("vmd.log");
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    }

    // Whether the trace line the running check writes (level 10) reaches the log.
    static bool TraceIsWritten()
    {
        const size_t before = TraceLines();
        IsRegistryWatcherRunning();
        return TraceLines() > before;
    }

    // Makes the change, then waits for a reaction to the product key: the reaction closes the
    // log, so the next line makes a new "vmd.log" after the open one was moved away.
    static bool ReactedToProduct(const std::function<void()>& change)
    {
        IsRegistryWatcherRunning();
        std::filesystem::rename("vmd.log", "vmd.log.moved");
        change();
        return Eventually([] {
            IsRegistryWatcherRunning();
            return std::filesystem::exists("vmd.log");
        });
    }

    // The blocking IMV as the engine loaded it; release lets its held TNC_IMV_Initialize go on.
    struct HeldImv {
        void* handle = nullptr;
        void (*release)() = nullptr;
        ~HeldImv()
        {
            if (handle != nullptr)
                dlclose(handle);
        }
    };

    // Waits until the engine has loaded the blocking IMV and its TNC_IMV_Initialize holds.
    static bool AwaitHeldImv(HeldImv& held)
    {
        if (!Eventually([&] { return (held.handle = dlopen(BLOCKING_IMV_PATH, RTLD_NOW | RTLD_NOLOAD)) != nullptr; }))
            return false;
        auto awaitEntered = reinterpret_cast<int (*)(int)>(dlsym(held.handle, "blocking_imv_await_entered"));
        held.release = reinterpret_cast<void (*)()>(dlsym(held.handle, "blocking_imv_release"));
        return awaitEntered != nullptr && held.release != nullptr && awaitEntered(60) == 1;
    }

    // A store holder given these options holds the store, past its seconds, until Release().
    ChildOptions HeldUntilReleased() const
    {
        ChildOptions options;
        options.environment = {{"STORE_HOLDER_RELEASE", release}};
        return options;
    }
    void Release() const { std::ofstream{release}; }

    ServerSetup setup;
    const std::string release = setup.folder / "release";
    uint16_t port = 0;
    bool started = false;
    std::filesystem::path previousFolder;
};

TEST_F(RegistryWatcherTest, ProductKeyChange_NewLogLevelAppliesWithoutRestart)
{
    Start();
    ASSERT_TRUE(TraceIsWritten());

    Set(kProductKey, "LogLevel", "REG_DWORD", "5");
    EXPECT_TRUE(Eventually([] { return !TraceIsWritten(); }));
    EXPECT_FALSE(TraceIsWritten());

    Set(kProductKey, "LogLevel", "REG_DWORD", "10");
    EXPECT_TRUE(Eventually(TraceIsWritten));
}

TEST_F(RegistryWatcherTest, ProductKeyChange_NewPortRebindsTheListener)
{
    Start();
    ASSERT_TRUE(Eventually([&] { return PortAccepts(port); }));

    const uint16_t newPort = FreePort();
    Set(kProductKey, "SecureSoapPort", "REG_DWORD", std::to_string(newPort));
    EXPECT_TRUE(Eventually([&] { return PortAccepts(newPort); }));
    EXPECT_TRUE(Eventually([&] { return !PortAccepts(port); }));
    EXPECT_NE(std::string::npos, PostOverHttps(newPort, setup.certificate(), TEST_ENVELOPES "/get_imv_info.xml")
                                     .find("<nTncResult>0</nTncResult>"));
}

TEST_F(RegistryWatcherTest, ImvsKeyChange_ReloadsTheEngineAndTheNewImvIsServed)
{
    Start();
    const uint32_t firstVersion = StoredVersionListNumber();
    ASSERT_TRUE(Eventually([&] { return PortAccepts(port); }));

    // As an installer registers its plug-in while the server runs.
    Set(kImvsKey + "\\Sample IMV", "Path", "REG_SZ", SAMPLE_IMV_PATH);
    Set(kImvsKey + "\\Sample IMV", "Description", "REG_SZ", "Sample IMV");
    EXPECT_TRUE(Eventually([] { return KeyExists(std::string(kLoadedImvsPath) + "\\Sample IMV"); }));
    // The reload stores its number after it has recorded and initialised the IMVs.
    EXPECT_TRUE(Eventually([&] { return StoredVersionListNumber() > firstVersion; }));

    EXPECT_TRUE(Eventually([&] {
        return PostOverHttps(port, setup.certificate(), TEST_ENVELOPES "/get_imv_info.xml")
                   .find("<sImvName>Sample IMV</sImvName><sImvPath>" SAMPLE_IMV_PATH "</sImvPath>"
                         "<sImvDescription>Sample IMV</sImvDescription>") != std::string::npos;
    }));
}

TEST_F(RegistryWatcherTest, LoadedImvsWrite_ReconfiguresButDoesNotReloadTheEngine)
{
    Start();
    const uint32_t version = StoredVersionListNumber();

    EXPECT_TRUE(ReactedToProduct([] { Set(kProductKey + "\\LoadedIMVs", "Marker", "REG_DWORD", "1"); }));
    // A reload the first write had caused would have been served before this second reaction.
    EXPECT_TRUE(ReactedToProduct([] { Set(kProductKey, "Marker", "REG_DWORD", "2"); }));
    EXPECT_EQ(version, StoredVersionListNumber());
}

TEST_F(RegistryWatcherTest, ChangeWhileAReactionRuns_BringsAnotherReaction)
{
    Start();
    // The reload that loads this IMV waits in its TNC_IMV_Initialize, after it has read the key.
    Set(kImvsKey + "\\Blocking", "Path", "REG_SZ", BLOCKING_IMV_PATH);
    HeldImv held;
    ASSERT_TRUE(AwaitHeldImv(held));

    Set(kImvsKey + "\\Sample IMV", "Path", "REG_SZ", SAMPLE_IMV_PATH);
    held.release();

    EXPECT_TRUE(Eventually([] { return KeyExists(std::string(kLoadedImvsPath) + "\\Sample IMV"); }));
    EXPECT_TRUE(KeyExists(std::string(kLoadedImvsPath) + "\\Blocking"));
}

TEST_F(RegistryWatcherTest, ImvRegisteredWhileTheEngineStarts_IsLoaded)
{
    // The engine's start waits in this IMV's TNC_IMV_Initialize, after it has read the IMVs key.
    setup.RegisterImv("Blocking", BLOCKING_IMV_PATH);
    std::thread start([this] { Start(); });
    HeldImv held;
    const bool holding = AwaitHeldImv(held);
    if (holding)
        Set(kImvsKey + "\\Sample IMV", "Path", "REG_SZ", SAMPLE_IMV_PATH);
    if (held.release != nullptr)
        held.release();
    start.join();
    ASSERT_TRUE(holding && started);
    EXPECT_TRUE(Eventually([] { return KeyExists(std::string(kLoadedImvsPath) + "\\Sample IMV"); }));
}

TEST_F(RegistryWatcherTest, ChangeMadeJustBeforeAnotherProcessHoldsTheStore_AndTheNextOne_AreApplied)
{
    Start();
    ASSERT_TRUE(Eventually([&] { return PortAccepts(port); }));

    // The watcher re-arms while the store's write lock is held for longer than two busy
    // time-outs: a re-arm that waited for the lock would fail twice.
    const uint16_t heldPort = FreePort();
    ChildProcess holder({STORE_HOLDER_PATH, "11", kProductKeyPath, "SecureSoapPort", std::to_string(heldPort)});
    ASSERT_TRUE(holder.AwaitOutput("held"));
    EXPECT_TRUE(Eventually([&] { return PortAccepts(heldPort); }));
    ASSERT_EQ(0, holder.Wait());

    const uint16_t nextPort = FreePort();
    Set(kProductKey, "SecureSoapPort", "REG_DWORD", std::to_string(nextPort));
    EXPECT_TRUE(Eventually([&] { return PortAccepts(nextPort); }));
}

// The IMV-list version number in a GetImvInfo reply, or "" without a reply.
std::string ServedVersion(uint16_t port, const std::string& certificate)
{
    const std::string reply = PostOverHttps(port, certificate, TEST_ENVELOPES "/get_imv_info.xml");
    const std::string kTag = "<nOutImvListVersionNumber>";
    const size_t start = reply.find(kTag);
    if (start == std::string::npos || reply.find("<sImvName>Sample IMV</sImvName>") == std::string::npos)
        return "";
    return reply.substr(start + kTag.size(), reply.find('<', start + kTag.size()) - start - kTag.size());
}

TEST_F(RegistryWatcherTest, ReloadWhileAnotherProcessHoldsTheStore_ServesItsImvsAndStoresWhatItServesOnceItCan)
{
    setup.RegisterImv("Sample IMV", SAMPLE_IMV_PATH);
    Start();
    const uint32_t before = StoredVersionListNumber();
    ASSERT_TRUE(Eventually([&] { return ServedVersion(port, setup.certificate()) == std::to_string(before); }));

    // A change under the IMVs key, then the store's write lock, held longer than a writer waits.
    ChildProcess holder({STORE_HOLDER_PATH, "12", std::string(kImvsKeyPath) + "\\Sample IMV", "Marker", "1"},
                        HeldUntilReleased());
    ASSERT_TRUE(holder.AwaitOutput("held"));
    const std::string reloaded = std::to_string(before + 1);
    EXPECT_TRUE(Eventually([&] { return ServedVersion(port, setup.certificate()) == reloaded; }));
    // Served while the store is still held.
    EXPECT_EQ(before, StoredVersionListNumber());
    const std::string logged = "Ardentis: [InitializeEngine] cannot store VersionListNumber " + reloaded +
                               " and LoadedIMVs in the registry store " + RegistryStorePath() +
                               " (error 170: The requested resource is in use.); trying again every second";
    EXPECT_TRUE(Eventually([&] { return LogText().find(logged) != std::string::npos; })) << LogText();

    Release();
    ASSERT_EQ(0, holder.Wait());
    EXPECT_TRUE(Eventually([&] { return StoredVersionListNumber() == before + 1; }));
    EXPECT_TRUE(KeyExists(std::string(kLoadedImvsPath) + "\\Sample IMV"));
    EXPECT_EQ(reloaded, ServedVersion(port, setup.certificate()));
}

TEST_F(RegistryWatcherTest, StartWhileAnotherProcessHoldsTheStore_RecordsItsImvsOnceItCan)
{
    setup.RegisterImv("Sample IMV", SAMPLE_IMV_PATH);
    ChildProcess holder({STORE_HOLDER_PATH, "8"}, HeldUntilReleased());
    ASSERT_TRUE(holder.AwaitOutput("held"));
    Start();
    EXPECT_NE(std::string::npos, LogText().find("CQorOxaServerEngine::FindAndLoadIMVs() Error: could not create "
                                                "loaded IMV registry key"));
    EXPECT_NE(std::string::npos, LogText().find("LoadedIMVs in the registry store " + RegistryStorePath() +
                                                " (error 170: The requested resource is in use.)"));
    Release();
    ASSERT_EQ(0, holder.Wait());
    EXPECT_TRUE(Eventually([] { return KeyExists(std::string(kLoadedImvsPath) + "\\Sample IMV"); }));
    EXPECT_EQ(1u, StoredVersionListNumber());
}

TEST_F(RegistryWatcherTest, WatchThatCannotBeArmedAtStart_IsLoggedArmedLaterAndReacts)
{
    // The IMVs key is missing, so arming has to create it, while another process holds the store.
    ASSERT_FALSE(KeyExists(kImvsKeyPath));
    ChildProcess holder({STORE_HOLDER_PATH, "8"}, HeldUntilReleased());
    ASSERT_TRUE(holder.AwaitOutput("held"));
    Start();
    EXPECT_NE(std::string::npos, LogText().find(std::string("VMDRegistry: cannot watch ") + kImvsKeyPath +
                                                " in the registry store " + RegistryStorePath() + " (error 170"));
    Release();
    ASSERT_EQ(0, holder.Wait());

    EXPECT_TRUE(Eventually([] { return LogText().find(std::string("VMDRegistry: watching ") + kImvsKeyPath +
                                                      " again") != std::string::npos; }));
    Set(kImvsKey + "\\Sample IMV", "Path", "REG_SZ", SAMPLE_IMV_PATH);
    EXPECT_TRUE(Eventually([] { return KeyExists(std::string(kLoadedImvsPath) + "\\Sample IMV"); }));
}

TEST_F(RegistryWatcherTest, CorruptStore_IsNamedInTheLog)
{
    const std::string corrupt = setup.folder / "corrupt.db";
    std::ofstream(corrupt) << std::string(4096, 'x');
    setenv("VERIMOND_REGISTRY", corrupt.c_str(), 1);
    Start();
    EXPECT_NE(std::string::npos,
              LogText().find(std::string("VMDRegistry: cannot watch ") + kProductKeyPath + " in the registry store " +
                             corrupt + " (error 1009: The configuration registry database is corrupt.)"));
}

TEST_F(RegistryWatcherTest, MissingImvsKey_IsCreatedByTheWatcher)
{
    ASSERT_FALSE(KeyExists(kImvsKeyPath));
    Start();
    EXPECT_TRUE(Eventually([] { return KeyExists(kImvsKeyPath); }));
}

TEST_F(RegistryWatcherTest, StopRequest_EndsTheThreadAndTheRunningCheckDeletesTheInstance)
{
    ASSERT_EQ(0u, StartRegistryWatcher());
    EXPECT_TRUE(IsRegistryWatcherRunning());
    StopRegistryWatcher();
    EXPECT_TRUE(Eventually([] { return !IsRegistryWatcherRunning(); }));
    // The instance is gone: a further stop does nothing.
    EXPECT_EQ(0u, StopRegistryWatcher());
    EXPECT_FALSE(IsRegistryWatcherRunning());
}

}  // namespace
