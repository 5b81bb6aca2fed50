// Our SOAP server for the load driver, as the service runs it: a scratch folder with its own
// registry store, the no-op test plug-in as the only IMV, 127.0.0.1 as trusted client and the
// listener on a free loopback port. Prints "ready <port>" once the port accepts connections,
// then serves until SIGTERM or SIGINT and stops as the service host does.
//
// Usage: soap_bench_server KEY_FILE PASSWORD CLIENT_SECRET LOG_LEVEL|default
#include "engine/engine_lifecycle.h"
#include "foundation/qlf_array.h"
#include "foundation/qlf_encrypt_kvq_imp.h"
#include "foundation/registry_settings.h"
#include "foundation/server_log.h"
#include "platform/registry/registry.h"
#include "soap/soap_server.h"
#include "soap/soap_limits.h"
#include "tests/foundation/temp_folder.h"
#include "tests/soap/listener/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// Serves as the copied library's file name, as the IMV registry subkey and as the suffix of the
// TEST_IMV_MODE_ variable.
constexpr const char* kImvName = "noop";
// Takes messages of type 0x1CB701 and does nothing with them.
constexpr const char* kImvMode = "types=1CB701";
constexpr uint32_t kLoopback = 0x7F000001;

// Exits with status 1, which keeps these failures apart from the usage error's 2.
[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "soap_bench_server: %s\n", message.c_str());
    std::exit(1);
}

// Creates or opens a key under HKEY_LOCAL_MACHINE and ends the process if that fails; copying is
// deleted, so the handle is closed exactly once.
class RegistryKey {
public:
    explicit RegistryKey(const std::string& path)
    {
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            Fail("cannot create registry key " + path);
    }
    ~RegistryKey() { RegCloseKey(key); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    void setDword(const char* name, uint32_t value)
    {
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    // The stored length counts the NUL terminator as well.
    void setText(const char* name, const std::string& text)
    {
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    }

private:
    HKEY key = nullptr;
};

// Encrypts with key index 1 and ends the process on any nonzero result.
std::string KvqText(const std::string& secret)
{
    qlfArray<char> text;
    if (qlfEncryptKvqImp<16>::encrypt(secret.data(), static_cast<uint32_t>(secret.size()), text, 1, nullptr, 0) != 0)
        Fail("cannot encrypt a secret");
    return text.getData();
}

// Makes one TCP connect to the loopback port and closes the socket; the result is true only when
// the connect succeeds.
bool Accepts(uint16_t port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(socket);
    return connected;
}

void Configure(const char* keyFile, const char* password, const char* clientSecret, const char* logLevel,
               uint16_t port)
{
    // Resolved against the current folder, which main has already changed to the scratch folder.
    const std::string imvPath = std::filesystem::current_path() / (std::string(kImvName) + ".so");
    std::filesystem::copy_file(NOOP_IMV_PATH, imvPath);
    setenv((std::string("TEST_IMV_MODE_") + kImvName).c_str(), kImvMode, 1);
    RegistryKey imv(std::string(kImvsKeyPath) + "\\" + kImvName);
    imv.setText("Path", imvPath);
    imv.setText("Description", "No-op verifier");

    RegistryKey product(kProductKeyPath);
    product.setDword("SecureSoapPort", port);
    // main made the key path absolute before changing folder, so a relative argument still names a
    // file in the caller's folder.
    product.setText("Certificate", std::filesystem::absolute(keyFile));
    product.setText("CertInfo", KvqText(password));
    // "default" leaves LogLevel unset; any other text is parsed in base 10, and text that is not a
    // number gives 0.
    if (std::string(logLevel) != "default")
        product.setDword("LogLevel", static_cast<uint32_t>(std::strtoul(logLevel, nullptr, 10)));

    RegistryKey client(std::string(kProductKeyPath) + "\\Clients\\ClientInfo0");
    client.setDword("IPAddress", kLoopback);
    client.setDword("Range", 1);
    client.setDword("Enabled", 1);
    client.setText("SharedSecret", KvqText(clientSecret));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: soap_bench_server KEY_FILE PASSWORD CLIENT_SECRET LOG_LEVEL|default\n");
        return 2;
    }
    // Blocked before any thread starts, so later threads inherit the mask and the signals stay
    // pending for sigwait instead of ending the process.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const std::string keyFile = std::filesystem::absolute(argv[1]);
    // The scratch folder lives until main returns, after the engine has stopped.
    TempFolder scratch;
    std::filesystem::current_path(scratch.path());
    // Must be set before Configure touches the registry, so all writes go to the scratch store.
    setenv("VERIMOND_REGISTRY", (scratch / "registry.db").c_str(), 1);
    const uint16_t port = FreeLoopbackPort();
    Configure(keyFile.c_str(), argv[2], argv[3], argv[4], port);
    SetSoapListenAddress("127.0.0.1");

    // The engine starts before the SOAP server; both must return 0.
    if (StartEngine() != 0 || StartSoapServer() != 0)
        Fail("the server did not start");
    // Polls every 10 ms and gives up after 500 attempts, about 5 seconds.
    for (int attempt = 0; !Accepts(port); ++attempt) {
        if (attempt == 500)
            Fail("the listener did not bind; see vmd.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("ready %u\n", static_cast<unsigned>(port));
    // Flushed at once, so a driver reading from a pipe sees the ready line without waiting for a
    // buffer to fill.
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    StopSoapServer();
    // Waits at most 150 × 200 ms = 30 seconds for the server to stop, then stops the engine either
    // way.
    for (int poll = 0; poll < 150 && IsSoapServerRunning(); ++poll)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    StopEngine();
    CloseLog();
    return 0;
}
