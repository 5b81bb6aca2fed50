// A stand-in for systemd's notification socket: a unix datagram socket that a test names in
// NOTIFY_SOCKET and from which it reads the service's status messages.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class NotifySocket {
public:
    explicit NotifySocket(std::string path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& path() const { return socketPath; }

    // The next message, or none within the limit.
    std::optional<std::string> Receive(std::chrono::seconds limit = std::chrono::seconds(60));
    // Receives into seen until a message holds text: false when none did within the limit.
    bool AwaitMessage(const std::string& text, std::vector<std::string>& seen,
                      std::chrono::seconds limit = std::chrono::seconds(60));

private:
    std::string socketPath;
    int fd = -1;
};
