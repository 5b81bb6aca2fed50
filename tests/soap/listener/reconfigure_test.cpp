// ReconfigureSoapServer after a change under the product key: unchanged listener settings keep
// the server and its connections; a new certificate, password or port replaces the server; a
// replacement that cannot bind is logged and the service runs on.
#include "tests/soap/listener/listener_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

namespace {

class Reconfigure : public ListenerFixture {
protected:
    // Listens on the fixture's port, then is reconfigured to a port that another program holds:
    // that port.
    uint16_t ListenThenMoveToATakenPort(std::optional<TakenLoopbackPort>& taken)
    {
        ConfigurePem(port);
        EXPECT_TRUE(StartAndAwaitBind(port));
        const uint16_t takenPort = FreeLoopbackPort();
        taken.emplace(takenPort);
        EXPECT_TRUE(taken->isTaken());
        ConfigurePem(takenPort);
        EXPECT_EQ(0u, ReconfigureSoapServer());
        return takenPort;
    }

    static void RetryQuickly()
    {
        SoapLimits limits;
        limits.listenerRetryFirstMilliseconds = 10;
        limits.listenerRetryLongestMilliseconds = 40;
        SetSoapLimits(limits);
    }
};

TEST_F(Reconfigure, LogLevelChange_KeepsTheListenerAndItsOpenConnections)
{
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));
    TlsClient open(port);
    ASSERT_EQ(200, GetImvInfoOn(open));

    SetProductDword("LogLevel", 90);
    EXPECT_EQ(0u, ReconfigureSoapServer());

    EXPECT_EQ(200, GetImvInfoOn(open));
    TlsClient later(port);
    EXPECT_EQ(200, GetImvInfoOn(later));
    EXPECT_EQ(1u, BindsOn(port));
    EXPECT_EQ(0u, CountLogged(folder, 5, "SOAP Server: [Termination] Stopping threads...."));
    EXPECT_EQ(1u, CountLogged(folder, 50, "VMDSoapServer::VMDSoapServer(0x"));
}

// A PEM bundle whose key is not encrypted: it loads with any password.
std::string PlainKeyBundle()
{
    const std::string path = std::filesystem::current_path() / "plain_key.pem";
    std::ofstream bundle(path);
    for (const char* part : {"server.pem", "inter.pem", "server.key"})
        bundle << std::ifstream(testKeyFile(part)).rdbuf();
    return path;
}

struct ChangeCase {
    const char* name;
    bool newPort;
    const char* certificate;  // null: the plain-key bundle
    const char* password;
};

void PrintTo(const ChangeCase& row, std::ostream* out)
{
    *out << row.name;
}

class ListenerChange : public ListenerFixture, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ListenerChange, ClosesTheOldConnectionsAndRebindsAtOnce)
{
    const ChangeCase& row = GetParam();
    const std::string plainKey = PlainKeyBundle();
    Configure(port, plainKey, "first password");
    ASSERT_TRUE(StartAndAwaitBind(port));
    TlsClient old(port);
    ASSERT_EQ(200, GetImvInfoOn(old));

    const uint16_t newPort = row.newPort ? FreeLoopbackPort() : port;
    Configure(newPort, row.certificate != nullptr ? testKeyFile(row.certificate) : plainKey, row.password);
    EXPECT_EQ(0u, ReconfigureSoapServer());

    // The old server has ended before the new one was made.
    EXPECT_TRUE(old.closedByServer());
    EXPECT_EQ(1u, CountLogged(folder, 50, "VMDSoapServer::~VMDSoapServer(0x"));
    ASSERT_TRUE(Eventually([&] { return BindsOn(newPort) == (row.newPort ? 1u : 2u); }));
    TlsClient client(newPort);
    EXPECT_EQ(200, GetImvInfoOn(client));
    if (row.newPort) {
        EXPECT_FALSE(TlsClient(port, TlsClient::Mode::PlainTcp).isConnected());
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, ListenerChange,
                         ::testing::Values(ChangeCase{"Port", true, nullptr, "first password"},
                                           ChangeCase{"CertificateAndPassword", false, "server.p12", kP12Password},
                                           ChangeCase{"PasswordOnly", false, nullptr, "second password"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reconfigure, ChangeToATakenPort_LogsTheBindFault_AndTheNextChangeBindsAgain)
{
    std::optional<TakenLoopbackPort> taken;
    ListenThenMoveToATakenPort(taken);
    ASSERT_TRUE(Eventually([&] { return CountLogged(folder, 1, "soap_bind failed for verimondServer") == 1; }));

    // The same settings again: the failed server stays and only tries again, failing alike.
    SetProductDword("LogLevel", 90);
    EXPECT_EQ(0u, ReconfigureSoapServer());
    EXPECT_EQ(2u, CountLogged(folder, 50, "VMDSoapServer::VMDSoapServer(0x"));

    taken.reset();
    ConfigurePem(port);
    EXPECT_EQ(0u, ReconfigureSoapServer());
    ASSERT_TRUE(Eventually([&] { return BindsOn(port) == 2; }));
    TlsClient client(port);
    EXPECT_EQ(200, GetImvInfoOn(client));
}

TEST_F(Reconfigure, KeyFileThatComesBack_IsUsedByItself_AndTheLogNamesTheFileAndTheReason)
{
    RetryQuickly();
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));

    const std::string moved = (std::filesystem::current_path() / "moved_away.pem").string();
    Configure(port, moved, kPemPassword);
    EXPECT_EQ(0u, ReconfigureSoapServer());
    EXPECT_TRUE(Eventually([&] {
        return folder.Logged(1, "soap_ssl_server_context failed for verimondServer: Fault: \"SSL error\" Detail: "
                                "\"Can't read certificate key file\"");
    }));
    EXPECT_TRUE(Eventually(
        [&] { return folder.Logged(1, "Key file \"" + moved + "\" not usable: No such file or directory"); }));
    EXPECT_EQ(1u, BindsOn(port));

    std::filesystem::copy_file(testKeyFile("server_chain.pem"), moved);
    ASSERT_TRUE(Eventually([&] { return BindsOn(port) == 2; }));
    TlsClient client(port);
    EXPECT_EQ(200, GetImvInfoOn(client));
    std::filesystem::remove(moved);
}

TEST_F(Reconfigure, PortThatIsFreed_IsListenedOnByItself)
{
    RetryQuickly();
    std::optional<TakenLoopbackPort> taken;
    const uint16_t takenPort = ListenThenMoveToATakenPort(taken);
    EXPECT_TRUE(Eventually([&] {
        return folder.Logged(1, "Cannot listen on port " + std::to_string(takenPort) + ": Address already in use");
    }));

    taken.reset();
    ASSERT_TRUE(Eventually([&] { return BindsOn(takenPort) == 1; }));
    TlsClient client(takenPort);
    EXPECT_EQ(200, GetImvInfoOn(client));
}

TEST_F(Reconfigure, ListenerNoLongerWanted_StopsTheServerAndLeavesNone)
{
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));
    SetProductDword("SecureSoapPort", 0);
    EXPECT_EQ(0u, ReconfigureSoapServer());
    EXPECT_EQ(1u, CountLogged(folder, 50, "VMDSoapServer::~VMDSoapServer(0x"));
    EXPECT_FALSE(IsSoapServerRunning());
    EXPECT_FALSE(TlsClient(port, TlsClient::Mode::PlainTcp).isConnected());
}

}  // namespace
