#include "tests/service/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

NotifySocket::NotifySocket(std::string path) : socketPath(std::move(path))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path)
        throw std::runtime_error("notification socket path too long");
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("notification socket cannot be bound");
}

NotifySocket::~NotifySocket()
{
    close(fd);
    unlink(socketPath.c_str());
}

std::optional<std::string> NotifySocket::Receive(std::chrono::seconds limit)
{
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) != 1)
        return std::nullopt;
    char message[4096];
    const ssize_t length = recv(fd, message, sizeof message, 0);
    if (length < 0)
        return std::nullopt;
    return std::string(message, static_cast<size_t>(length));
}

bool NotifySocket::AwaitMessage(const std::string& text, std::vector<std::string>& seen, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return false;
        const std::optional<std::string> message = Receive(left + std::chrono::seconds(1));
        if (!message)
            return false;
        seen.push_back(*message);
        if (message->find(text) != std::string::npos)
            return true;
    }
}
