#include "soap/lingering_close.h"

#include "platform/socket.h"

#include <openssl/ssl.h>
#include <stdsoap2.h>

#include <algorithm>
#include <chrono>

void LingerBeforeClose(struct soap* connection, const LingerBounds& bounds)
{
    const SOAP_SOCKET socket = connection->socket;
    if (!soap_valid_socket(socket))
        return;
    // Nothing here may wait on a client that does not read.
    SetSocketNonBlocking(socket);
    if (connection->ssl != nullptr) {
        // Ours only: the client's close_notify is among what is dropped.
        SSL_shutdown(connection->ssl);
        SSL_free(connection->ssl);
        connection->ssl = nullptr;
    }
    ShutdownSocketSend(socket);
    uint64_t left = bounds.bytes;
    while (left > 0) {
        const auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(bounds.end - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            return;
        if (!WaitSocketReadable(socket, std::min(remaining, bounds.stall)))
            return;
        uint64_t dropped = 0;
        if (!DropReceivedBytes(socket, left, dropped))
            return;
        left -= dropped;
    }
}
