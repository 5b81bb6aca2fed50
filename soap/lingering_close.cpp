#include "soap/lingering_close.h"

#include <openssl/ssl.h>
#include <stdsoap2.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

void LingerBeforeClose(struct soap* connection, int seconds)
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
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char dropped[16384];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd readable{socket, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        const ssize_t count = recv(socket, dropped, sizeof dropped, 0);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return;
    }
}
