// Loopback ports for a listener under test: a free one, and one that another program holds.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// A loopback port kept for this test process: the socket stays bound, never listening, until the
// process ends, so no other bind and no outgoing connection is given the port meanwhile. The
// socket allows address reuse, so a listener that also sets SO_REUSEADDR binds the port.
inline uint16_t FreeLoopbackPort()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int kReuse = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &kReuse, sizeof kReuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A listening socket on 127.0.0.1 that holds the port as another program would.
class TakenLoopbackPort {
public:
    explicit TakenLoopbackPort(uint16_t port) : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // Reuse lets it bind over a kept port; listening, it still holds the port against others.
        const int kReuse = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &kReuse, sizeof kReuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        taken = bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(socket, 1) == 0;
    }
    ~TakenLoopbackPort() { close(socket); }
    TakenLoopbackPort(const TakenLoopbackPort&) = delete;
    TakenLoopbackPort& operator=(const TakenLoopbackPort&) = delete;

    bool isTaken() const { return taken; }

private:
    int socket;
    bool taken = false;
};
