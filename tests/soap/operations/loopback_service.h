// The service over plain HTTP on loopback with real sockets: a stand-in for the listener that
// serves each accepted connection on its own thread with the connection request loop, and
// client connections from a chosen loopback source address.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackService {
public:
    // IPv4 listens on 127.0.0.1; DualStack on [::] with IPv4 peers seen as v4-mapped addresses.
    enum class Family { IPv4, DualStack };

    explicit LoopbackService(Family family = Family::IPv4);
    // Stops accepting and waits until every connection has ended.
    ~LoopbackService();
    LoopbackService(const LoopbackService&) = delete;
    LoopbackService& operator=(const LoopbackService&) = delete;

    uint16_t port() const { return boundPort; }

private:
    void acceptConnections();

    int listening = -1;
    uint16_t boundPort = 0;
    std::mutex lock;
    std::vector<std::thread> connections;
    std::thread acceptor;
};

class LoopbackConnection {
public:
    // Connects to 127.0.0.1:port from the source address (any address of 127.0.0.0/8).
    LoopbackConnection(uint16_t port, const char* sourceAddress = "127.0.0.1");
    ~LoopbackConnection();
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    bool isConnected() const { return connected; }
    // Sends the requests, then reads until that many answers are complete or the server closed.
    std::string exchange(const std::string& requests, int answers = 1);
    // Sends the bytes and reads nothing.
    void send(const std::string& bytes);
    // True when the server has closed its side (end of input within the read time-out).
    bool closedByServer();

private:
    int socket = -1;
    bool connected = false;
};

// The HTTP request with an "Authorization: Basic" header for user and password.
std::string withBasicCredentials(const std::string& request, const std::string& user, const std::string& password);

// The request text, SOAP 1.1 or 1.2 by its envelope, as an HTTP POST.
std::string postOf(const std::string& envelope);

// The request envelope stored in the file of that name among the test envelopes.
std::string envelopeFile(const std::string& name);
