#include "platform/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

void StartSockets()
{
    std::signal(SIGPIPE, SIG_IGN);
}

int ReuseAddressOption()
{
    return SO_REUSEADDR;
}

bool AcceptErrorMayPass(int error)
{
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPERM:
    // Linux reports network errors of the new connection through accept.
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

void ShutdownSocket(int socket)
{
    shutdown(socket, SHUT_RDWR);
}

void ShutdownSocketSend(int socket)
{
    shutdown(socket, SHUT_WR);
}

int CloseSocket(int socket)
{
    return close(socket);
}

void SetSocketNonBlocking(int socket)
{
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
}

bool WaitSocketReadable(int socket, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd readable{socket, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(timeout.count()));
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
        timeout = std::max(std::chrono::milliseconds(0),
                           std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    }
}

bool DropReceivedBytes(int socket, uint64_t most, uint64_t& dropped)
{
    char bytes[16384];
    dropped = 0;
    const ssize_t count = recv(socket, bytes, static_cast<size_t>(std::min<uint64_t>(most, sizeof bytes)), 0);
    if (count > 0)
        dropped = static_cast<uint64_t>(count);
    return count > 0 || (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}
