// The close of a connection whose client may still be sending the request that was answered. A
// close with unread bytes would reset the connection and take the answer with it: our side ends
// first (TLS close_notify, then a shutdown for writing), and what the client still sends is read
// and dropped while it keeps coming: until the client closes too, a stall, the end, or the bytes
// that may still come of the request.
#pragma once

#include <chrono>
#include <cstdint>

struct soap;

struct LingerBounds {
    std::chrono::steady_clock::time_point end;  // of the whole drain
    std::chrono::milliseconds stall{0};         // without data
    uint64_t bytes = 0;                         // dropped at most, as they come over the socket
};

// Runs before the runtime closes the connection; leaves the socket to it, without TLS.
void LingerBeforeClose(struct soap* connection, const LingerBounds& bounds);
