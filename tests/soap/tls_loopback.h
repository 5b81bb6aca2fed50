// TLS on loopback for the server contexts under test: a gSOAP listener that accepts one
// connection as the server's listener does, and an OpenSSL client that reports what it was sent.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct soap;

struct TlsHandshake {
    bool connected = false;          // the client completed the handshake
    std::vector<std::string> chain;  // common names of the certificates the server sent, in order
    bool certificateRequested = false;
};

// Binds server to an ephemeral loopback port, runs client(port) on its own thread and, on this
// thread, accepts one connection, completes its TLS handshake and, when it succeeded and serve is
// set, runs soap_serve on it. Returns the result of soap_ssl_accept.
int acceptOnLoopback(struct soap* server, const std::function<void(int port)>& client, bool serve);

// Connects to the port and completes a TLS handshake without checking the server.
TlsHandshake handshakeWithClient(int port);
