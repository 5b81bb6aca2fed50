// A socket that one thread owns and another may stop. Stopping shuts the socket down, so that a
// blocked accept, TLS handshake, read or write on it returns at once; closing stays with the
// owner, through CloseStoppableSocket. Stops and those closes are serialised, so a stop never
// reaches a descriptor number after its socket was closed (the number may name a new socket).
#pragma once

#include <stdsoap2.h>

class StoppableSocket {
public:
    constexpr StoppableSocket() noexcept = default;
    // Forgets a socket it still holds, without closing it.
    ~StoppableSocket();
    StoppableSocket(const StoppableSocket&) = delete;
    StoppableSocket& operator=(const StoppableSocket&) = delete;

    // Holds the socket from now on, taking it over from the holder that had it. When stop() came
    // first, the socket is shut down at once.
    void adopt(SOAP_SOCKET socket);
    // Shuts the held socket down, and every socket adopted later.
    void stop();

private:
    friend int CloseStoppableSocket(struct soap* soap, SOAP_SOCKET socket);

    SOAP_SOCKET held = SOAP_INVALID_SOCKET;
    bool stopped = false;
};

// The runtime's socket close (soap::fclosesocket) for the server's contexts and their copies:
// closes the socket and clears its holder, if it has one.
int CloseStoppableSocket(struct soap* soap, SOAP_SOCKET socket);
