// Load on a SOAP server over HTTPS: N concurrent keep-alive clients, each running complete
// handshakes (BeginHandshake, one ReceiveMessage round, DELETE) with the generated gSOAP client
// for a bounded time. Starts the server command given after "--", which prints "ready <port>".
// Every client is set up (one shared client TLS context, its own copy of the runtime, its thread)
// before the clock starts; then all start together. Reports connections, handshakes per second,
// handshake latency percentiles, failed handshakes and the server's peak resident memory (VmHWM),
// then stops the server with SIGTERM.
//
// Exit status: 0 when every handshake succeeded, 1 when some failed, 3 when the set-up failed
// (the reason on standard error, no result line).
//
// Usage: soap_load_driver CONNECTIONS SECONDS CLIENT_SECRET -- SERVER_COMMAND [ARGUMENTS...]
#include "soap/soapH.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// IMV 0 with the rule of policy number 42, a first batch with one "hello" message of type
// 0x1CB701, and an empty batch.
unsigned char kImvInformation[] = {0x00, 0x00, 0x0C, 0xF3, 0xC0, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x1C,
                                   0xB7, 0x00, 0x00, 0x0C, 0xF4, 0xC0, 0x00, 0x00, 0x10, 0x00, 0x00,
                                   0x1C, 0xB7, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0xF5, 0xC0,
                                   0x00, 0x00, 0x10, 0x00, 0x00, 0x1C, 0xB7, 0x00, 0x00, 0x00, 0x2A};
unsigned char kHelloBatch[] = {0x00, 0x00, 0x0C, 0xE4, 0xC0, 0x00, 0x00, 0x24, 0x00, 0x00, 0x1C, 0xB7,
                               0x00, 0x00, 0x0C, 0xE7, 0xC0, 0x00, 0x00, 0x15, 0x00, 0x00, 0x1C, 0xB7,
                               0x00, 0x1C, 0xB7, 0x01, 0x68, 0x65, 0x6C, 0x6C, 0x6F, 0x00, 0x00, 0x00};
unsigned char kEmptyBatch[] = {0x00, 0x00, 0x0C, 0xE4, 0xC0, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x1C, 0xB7};
constexpr unsigned int kStateDelete = 5;
constexpr int kClientTimeoutSeconds = 30;

constexpr int kSetUpFailed = 3;

[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "soap_load_driver: set-up failed: %s\n", message.c_str());
    std::exit(kSetUpFailed);
}

xsd__base64Binary Blob(unsigned char* bytes, int size)
{
    xsd__base64Binary value;
    value.__ptr = bytes;
    value.__size = size;
    return value;
}

struct ClientResult {
    std::vector<double> latencies;  // milliseconds per completed handshake
    uint64_t failures = 0;
    std::string firstFault;
};

// The clients' start: each counts itself in once set up and waits for the clock to start.
struct StartGate {
    explicit StartGate(std::ptrdiff_t clients) : ready(clients) {}
    std::latch ready;
    std::latch go{1};
    Clock::time_point deadline;  // written before go opens
};

// One keep-alive client on its own copy of the runtime: handshakes until the deadline; the runtime
// reconnects when the server closes the connection after its request budget.
void RunClient(struct soap* client, const std::string& endpoint, const std::string& secret, StartGate& gate,
               ClientResult& result)
{
    gate.ready.count_down();
    gate.go.wait();
    const Clock::time_point deadline = gate.deadline;
    // Credentials go with every request: the runtime clears them when it reads a response.
    const auto authorize = [&] {
        client->userid = "appliance";
        client->passwd = secret.c_str();
        return client;
    };
    while (Clock::now() < deadline) {
        const Clock::time_point start = Clock::now();
        ns__BeginHandshakeResponse begun;
        ns__ReceiveMessageResponse received;
        ns__NotifyConnectionChangeResponse deleted;
        char user[] = "bench";
        char language[] = "en";
        const bool done =
            soap_call_ns__BeginHandshake(authorize(), endpoint.c_str(), nullptr, 1, user, language,
                                         Blob(kImvInformation, sizeof kImvInformation),
                                         Blob(kHelloBatch, sizeof kHelloBatch), &begun) == SOAP_OK &&
            begun.nTncResult == 0 &&
            soap_call_ns__ReceiveMessage(authorize(), endpoint.c_str(), nullptr, begun.nConnectionID,
                                         Blob(kEmptyBatch, sizeof kEmptyBatch), &received) == SOAP_OK &&
            received.nTncResult == 0 &&
            soap_call_ns__NotifyConnectionChange(authorize(), endpoint.c_str(), nullptr, begun.nConnectionID,
                                                 kStateDelete, Blob(nullptr, 0), &deleted) == SOAP_OK &&
            deleted.nTncResult == 0;
        if (done) {
            result.latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        } else {
            if (result.failures++ == 0) {
                const char* fault = soap_fault_string(client);
                result.firstFault = client->error != SOAP_OK ? (fault != nullptr ? fault : "no fault text")
                                                             : "a TNC result other than 0";
            }
            soap_force_closesock(client);
        }
        soap_destroy(client);
        soap_end(client);
    }
}

// The runtime copies of the clients, all sharing the TLS context of the first.
class ClientContexts {
public:
    explicit ClientContexts(size_t count) : shared(soap_new1(SOAP_IO_KEEPALIVE))
    {
        if (shared == nullptr ||
            soap_ssl_client_context(shared, SOAP_SSL_NO_AUTHENTICATION, nullptr, nullptr, nullptr, nullptr, nullptr) !=
                SOAP_OK)
            Fail("cannot set up the client TLS context");
        shared->send_timeout = shared->recv_timeout = shared->connect_timeout = kClientTimeoutSeconds;
        for (size_t i = 0; i < count; ++i) {
            struct soap* copy = soap_copy(shared);
            if (copy == nullptr)
                Fail("cannot copy the client runtime for client " + std::to_string(i));
            copies.push_back(copy);
        }
    }
    ~ClientContexts()
    {
        for (struct soap* copy : copies) {
            soap_destroy(copy);
            soap_end(copy);
            soap_free(copy);
        }
        soap_free(shared);
    }
    ClientContexts(const ClientContexts&) = delete;
    ClientContexts& operator=(const ClientContexts&) = delete;

    struct soap* operator[](size_t index) const { return copies[index]; }

private:
    struct soap* shared;
    std::vector<struct soap*> copies;
};

struct Server {
    pid_t pid = -1;
    unsigned port = 0;
};

Server StartServer(char** command)
{
    int output[2];
    if (pipe(output) != 0)
        Fail("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    Server server;
    if (posix_spawn(&server.pid, command[0], &actions, nullptr, command, environ) != 0)
        Fail(std::string("cannot start ") + command[0]);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    FILE* lines = fdopen(output[0], "r");
    char line[128] = {};
    if (lines == nullptr || std::fgets(line, sizeof line, lines) == nullptr || std::sscanf(line, "ready %u", &server.port) != 1)
        Fail("the server did not get ready");
    std::fclose(lines);
    return server;
}

// VmHWM of the process in kB, 0 when it cannot be read.
unsigned long PeakResidentKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoul(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

void StopServer(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int poll = 0; poll < 400; ++poll) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

double Percentile(const std::vector<double>& sorted, double share)
{
    if (sorted.empty())
        return 0;
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(share * static_cast<double>(sorted.size())));
    return sorted[index];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6 || std::string(argv[4]) != "--") {
        std::fprintf(stderr, "usage: soap_load_driver CONNECTIONS SECONDS CLIENT_SECRET -- SERVER_COMMAND...\n");
        return 2;
    }
    const int connections = std::atoi(argv[1]);
    const int seconds = std::atoi(argv[2]);
    const std::string secret = argv[3];
    if (connections < 1 || seconds < 1)
        Fail("CONNECTIONS and SECONDS must be positive");
    std::signal(SIGPIPE, SIG_IGN);
    soap_ssl_init();

    const auto count = static_cast<size_t>(connections);
    ClientContexts contexts(count);
    const Server server = StartServer(argv + 5);
    const std::string endpoint = "https://127.0.0.1:" + std::to_string(server.port) + "/verimond";
    std::vector<ClientResult> results(count);
    std::vector<std::thread> clients;
    StartGate gate(connections);
    std::string setUpFailure;
    try {
        for (size_t i = 0; i < count; ++i)
            clients.emplace_back(RunClient, contexts[i], std::cref(endpoint), std::cref(secret), std::ref(gate),
                                 std::ref(results[i]));
    } catch (const std::system_error& error) {
        setUpFailure = "cannot start client thread " + std::to_string(clients.size()) + ": " + error.what();
        gate.ready.count_down(connections - static_cast<std::ptrdiff_t>(clients.size()));
    }
    gate.ready.wait();
    const Clock::time_point start = Clock::now();
    gate.deadline = setUpFailure.empty() ? start + std::chrono::seconds(seconds) : start;
    gate.go.count_down();
    for (std::thread& client : clients)
        client.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const unsigned long peakKilobytes = PeakResidentKilobytes(server.pid);
    StopServer(server.pid);
    if (!setUpFailure.empty())
        Fail(setUpFailure);

    std::vector<double> latencies;
    uint64_t failures = 0;
    std::string firstFault;
    for (const ClientResult& result : results) {
        latencies.insert(latencies.end(), result.latencies.begin(), result.latencies.end());
        failures += result.failures;
        if (firstFault.empty())
            firstFault = result.firstFault;
    }
    if (failures != 0)
        std::fprintf(stderr, "soap_load_driver: %llu failed handshakes; the first: %s\n",
                     static_cast<unsigned long long>(failures), firstFault.c_str());
    std::sort(latencies.begin(), latencies.end());
    std::printf("connections=%d seconds=%.1f handshakes=%zu failures=%llu rate=%.1f p50_ms=%.2f p90_ms=%.2f "
                "p99_ms=%.2f max_ms=%.2f server_vmhwm_kb=%lu\n",
                connections, elapsed, latencies.size(), static_cast<unsigned long long>(failures),
                static_cast<double>(latencies.size()) / elapsed, Percentile(latencies, 0.50),
                Percentile(latencies, 0.90), Percentile(latencies, 0.99), latencies.empty() ? 0 : latencies.back(),
                peakKilobytes);
    return failures == 0 ? 0 : 1;
}
