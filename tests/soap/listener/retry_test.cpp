// A listener whose port or key file cannot be used yet tries again, soon and then less often, and
// at once after a change of its settings: it listens as soon as the fault is mended, logs each
// fault once however often it tries, and a stop ends its wait at once.
#include "tests/soap/listener/listener_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

// The loopback port whose binds are counted; 0: none.
std::atomic<uint16_t> countedPort{0};
std::atomic<int> bindsOfCountedPort{0};

}  // namespace

// Stands in for the C library's bind, which the runtime calls, to count the listener's attempts.
extern "C" int bind(int socket, const sockaddr* address, socklen_t length)
{
    using Bind = int (*)(int, const sockaddr*, socklen_t);
    static const auto next = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
    if (address != nullptr && address->sa_family == AF_INET && length >= sizeof(sockaddr_in) &&
        ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port) == countedPort.load())
        ++bindsOfCountedPort;
    return next(socket, address, length);
}

namespace {

// The openings of one file, as the TLS set-up reads it at each attempt; its folder is watched, so
// the file may be replaced.
class OpeningCounter {
public:
    explicit OpeningCounter(const std::filesystem::path& path)
        : name(path.filename()), fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(inotify_add_watch(fd, path.parent_path().c_str(), IN_OPEN), 0) << path;
    }
    ~OpeningCounter() { close(fd); }
    OpeningCounter(const OpeningCounter&) = delete;
    OpeningCounter& operator=(const OpeningCounter&) = delete;

    // Waits until the file has been opened count more times.
    bool awaitOpenings(int count)
    {
        int seen = 0;
        return Eventually([&] { return (seen += take()) >= count; });
    }

private:
    int take()
    {
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                count += event->len != 0 && name == event->name;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

    const std::string name;
    int fd;
};

// Puts the contents in place at once, as an administrator's mv does: no attempt reads half a file.
void ReplaceFile(const std::string& path, const std::string& source)
{
    std::filesystem::copy_file(source, path + ".new", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(path + ".new", path);
}

class ListenerRetries : public ListenerFixture {
protected:
    void SetUp() override
    {
        ListenerFixture::SetUp();
        countedPort = port;
        bindsOfCountedPort = 0;
    }
    void TearDown() override
    {
        countedPort = 0;
        ListenerFixture::TearDown();
    }

    // Attempts 10 ms apart at first and at most 40 ms apart: many in a fraction of a second.
    static void RetryQuickly() { SetRetryWaits(10, 40); }
    // Waits far longer than any test: only a change or a stop ends one.
    static void RetryOnlyWhenWoken() { SetRetryWaits(600000, 600000); }

    static void SetRetryWaits(uint32_t first, uint32_t longest)
    {
        SoapLimits limits;
        limits.listenerRetryFirstMilliseconds = first;
        limits.listenerRetryLongestMilliseconds = longest;
        SetSoapLimits(limits);
    }

    // Waits until the listener has made count more attempts to bind the fixture's port.
    static bool AwaitBindAttempts(int count)
    {
        const int target = bindsOfCountedPort.load() + count;
        return Eventually([&] { return bindsOfCountedPort.load() >= target; });
    }

    size_t BindFaults() const { return CountLogged(folder, 1, "soap_bind failed for verimondServer: Fault: \""); }
    size_t TlsFaults() const { return CountLogged(folder, 1, "soap_ssl_server_context failed for verimondServer"); }
    std::string PortInUse() const
    {
        return "Cannot listen on port " + std::to_string(port) + ": Address already in use";
    }

    // The chain with its encrypted key, under a name of the test's own.
    const std::string certificate = (std::filesystem::current_path() / "server.pem").string();
};

TEST_F(ListenerRetries, PortHeldByAnotherSocketThenFreed_IsListenedOnSoon_AndTheFaultIsLoggedOnce)
{
    RetryQuickly();
    std::optional<TakenLoopbackPort> taken(port);
    ASSERT_TRUE(taken->isTaken());
    ConfigurePem(port);
    ASSERT_EQ(0u, StartSoapServer());
    ASSERT_TRUE(AwaitBindAttempts(5));
    EXPECT_EQ(1u, BindFaults());
    EXPECT_EQ(1u, CountLogged(folder, 1, PortInUse()));

    taken.reset();
    ASSERT_TRUE(Eventually([&] { return BindsOn(port) == 1; }));
    TlsClient client(port);
    EXPECT_EQ(200, GetImvInfoOn(client));
    EXPECT_EQ(1u, BindFaults());
    EXPECT_EQ(1u, CountLogged(folder, 1, PortInUse()));
}

TEST_F(ListenerRetries, CertificateUnusableThenRestored_IsServedSoon_AndEachReasonIsLoggedOnce)
{
    RetryQuickly();
    std::ofstream(certificate) << "not a certificate\n";
    OpeningCounter openings(certificate);
    Configure(port, certificate, kPemPassword);
    ASSERT_EQ(0u, StartSoapServer());
    // Each attempt opens the file up to three times.
    ASSERT_TRUE(openings.awaitOpenings(15));
    const std::string notUsable = "Key file \"" + certificate + "\" not usable: ";
    EXPECT_EQ(1u, TlsFaults());
    EXPECT_EQ(1u, CountLogged(folder, 1, notUsable + "the file is neither a PEM certificate chain nor PKCS#12"));

    // Another reason is logged once more.
    ReplaceFile(certificate, testKeyFile("server.p12"));
    ASSERT_TRUE(Eventually([&] { return TlsFaults() == 2; }));
    ASSERT_TRUE(openings.awaitOpenings(15));
    EXPECT_EQ(1u, CountLogged(folder, 1, notUsable + "the password does not open the PKCS#12 file"));

    ReplaceFile(certificate, testKeyFile("server_chain.pem"));
    ASSERT_TRUE(Eventually([&] { return BindsOn(port) == 1; }));
    TlsClient client(port);
    EXPECT_EQ(200, GetImvInfoOn(client));
    EXPECT_EQ(2u, TlsFaults());
    EXPECT_EQ(2u, CountLogged(folder, 1, notUsable));
}

TEST_F(ListenerRetries, ChangeOfTheSettingsDuringTheWait_IsTriedAtOnce)
{
    RetryOnlyWhenWoken();
    std::optional<TakenLoopbackPort> taken(port);
    ConfigurePem(port);
    ASSERT_EQ(0u, StartSoapServer());
    ASSERT_TRUE(Eventually([&] { return BindFaults() == 1; }));

    taken.reset();
    // A value that leaves the listener's settings as they are, such as the log level.
    SetProductDword("LogLevel", 90);
    EXPECT_EQ(0u, ReconfigureSoapServer());
    ASSERT_TRUE(Eventually([&] { return BindsOn(port) == 1; }));
    TlsClient client(port);
    EXPECT_EQ(200, GetImvInfoOn(client));
    // The same server, tried again.
    EXPECT_EQ(1u, CountLogged(folder, 50, "VMDSoapServer::VMDSoapServer(0x"));
}

TEST_F(ListenerRetries, StopDuringTheWait_EndsTheListenerAtOnce)
{
    RetryOnlyWhenWoken();
    const TakenLoopbackPort taken(port);
    ConfigurePem(port);
    ASSERT_EQ(0u, StartSoapServer());
    ASSERT_TRUE(Eventually([&] { return BindFaults() == 1; }));
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(StopAndAwaitEnd());
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
}

}  // namespace
