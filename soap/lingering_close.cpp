#include "soap/lingering_close.h"

#include <openssl/ssl.h>
#include <stdsoap2.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

void LingerBeforeClose(struct soap* connection, const LingerBounds& bounds)
{
    const SOAP_SOCKET socket = connection->socket;
    if (!soap_valid_socket(socket))
        return;
    // Nothing here may wait on a client that does not read.
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
    if (connection->ssl != nullptr) {
        // Ours only: the client's close_notify is among what is dropped.
        SSL_shutdown(connection->ssl);
        SSL_free(connection->ssl);
        connection->ssl = nullptr;
    }
    shutdown(socket, SHUT_WR);
    char dropped[16384];
    uint64_t left = bounds.bytes;
    while (left > 0) {
        const auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(bounds.end - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            return;
        pollfd readable{socket, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(std::min(remaining, bounds.stall).count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        const ssize_t count = recv(socket, dropped, static_cast<size_t>(std::min<uint64_t>(left, sizeof dropped)), 0);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return;
        if (count > 0)
            left -= static_cast<uint64_t>(count);
    }
}
