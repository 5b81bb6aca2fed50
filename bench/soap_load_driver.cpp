// Load on a SOAP server over HTTPS: N concurrent keep-alive clients, each running complete
// handshakes (BeginHandshake, one ReceiveMessage round, DELETE) with the generated gSOAP client
// for a bounded time. Starts the server command given after "--", which prints "ready <port>",
// and reports handshakes per second, handshake latency percentiles and the server's peak
// resident memory (VmHWM) before it stops the server with SIGTERM.
//
// Usage: soap_load_driver CONNECTIONS SECONDS CLIENT_SECRET -- SERVER_COMMAND [ARGUMENTS...]
#include "soap/soapH.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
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

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "soap_load_driver: %s\n", message.c_str());
    std::exit(1);
}

xsd__base64Binary blob(unsigned char* bytes, int size)
{
    xsd__base64Binary value;
    value.__ptr = bytes;
    value.__size = size;
    return value;
}

struct ClientResult {
    std::vector<double> latencies;  // milliseconds per completed handshake
    uint64_t failures = 0;
};

// One keep-alive client: handshakes until the deadline; the runtime reconnects when the server
// closes the connection after its request budget.
void runClient(const std::string& endpoint, const std::string& secret, Clock::time_point deadline,
               ClientResult& result)
{
    struct soap* client = soap_new1(SOAP_IO_KEEPALIVE);
    if (soap_ssl_client_context(client, SOAP_SSL_NO_AUTHENTICATION, nullptr, nullptr, nullptr, nullptr, nullptr) !=
        SOAP_OK)
        fail("cannot set up the client TLS context");
    client->send_timeout = client->recv_timeout = client->connect_timeout = kClientTimeoutSeconds;
    const std::string password = secret;
    // Credentials go with every request: the runtime clears them when it reads a response.
    const auto authorize = [&] {
        client->userid = "appliance";
        client->passwd = password.c_str();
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
                                         blob(kImvInformation, sizeof kImvInformation),
                                         blob(kHelloBatch, sizeof kHelloBatch), &begun) == SOAP_OK &&
            begun.nTncResult == 0 &&
            soap_call_ns__ReceiveMessage(authorize(), endpoint.c_str(), nullptr, begun.nConnectionID,
                                         blob(kEmptyBatch, sizeof kEmptyBatch), &received) == SOAP_OK &&
            received.nTncResult == 0 &&
            soap_call_ns__NotifyConnectionChange(authorize(), endpoint.c_str(), nullptr, begun.nConnectionID,
                                                 kStateDelete, blob(nullptr, 0), &deleted) == SOAP_OK &&
            deleted.nTncResult == 0;
        if (done) {
            result.latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        } else {
            ++result.failures;
            soap_force_closesock(client);
        }
        soap_destroy(client);
        soap_end(client);
    }
    soap_destroy(client);
    soap_end(client);
    soap_free(client);
}

struct Server {
    pid_t pid = -1;
    unsigned port = 0;
};

Server startServer(char** command)
{
    int output[2];
    if (pipe(output) != 0)
        fail("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    Server server;
    if (posix_spawn(&server.pid, command[0], &actions, nullptr, command, environ) != 0)
        fail(std::string("cannot start ") + command[0]);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    FILE* lines = fdopen(output[0], "r");
    char line[128] = {};
    if (lines == nullptr || std::fgets(line, sizeof line, lines) == nullptr || std::sscanf(line, "ready %u", &server.port) != 1)
        fail("the server did not get ready");
    std::fclose(lines);
    return server;
}

// VmHWM of the process in kB, 0 when it cannot be read.
unsigned long peakResidentKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoul(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

void stopServer(pid_t pid)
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

double percentile(const std::vector<double>& sorted, double share)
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
        fail("CONNECTIONS and SECONDS must be positive");
    std::signal(SIGPIPE, SIG_IGN);
    soap_ssl_init();

    const Server server = startServer(argv + 5);
    const std::string endpoint = "https://127.0.0.1:" + std::to_string(server.port) + "/verimond";
    std::vector<ClientResult> results(static_cast<size_t>(connections));
    std::vector<std::thread> clients;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::seconds(seconds);
    for (ClientResult& result : results)
        clients.emplace_back(runClient, std::cref(endpoint), std::cref(secret), deadline, std::ref(result));
    for (std::thread& client : clients)
        client.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const unsigned long peakKilobytes = peakResidentKilobytes(server.pid);
    stopServer(server.pid);

    std::vector<double> latencies;
    uint64_t failures = 0;
    for (const ClientResult& result : results) {
        latencies.insert(latencies.end(), result.latencies.begin(), result.latencies.end());
        failures += result.failures;
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("connections=%d seconds=%.1f handshakes=%zu failures=%llu rate=%.1f p50_ms=%.2f p90_ms=%.2f "
                "p99_ms=%.2f max_ms=%.2f server_vmhwm_kb=%lu\n",
                connections, elapsed, latencies.size(), static_cast<unsigned long long>(failures),
                static_cast<double>(latencies.size()) / elapsed, percentile(latencies, 0.50),
                percentile(latencies, 0.90), percentile(latencies, 0.99), latencies.empty() ? 0 : latencies.back(),
                peakKilobytes);
    return failures == 0 ? 0 : 1;
}
