// A TLS client on loopback for the listener tests: connects, completes the handshake (or stays
// plain TCP), sends raw HTTP requests and reads the answers. Every read and write gives up after
// a bounded time.
#pragma once

#include "soap/openssl_holders.h"

#include <cstdint>
#include <string>

class TlsClient {
public:
    enum class Mode { Tls, PlainTcp };

    // From the source address, any of 127.0.0.0/8, when one is given.
    explicit TlsClient(uint16_t port, Mode mode = Mode::Tls, const char* sourceAddress = nullptr);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // Connected, and with Mode::Tls the handshake completed.
    bool isConnected() const { return connected; }
    // The common name of the certificate the server sent; empty without one.
    std::string peerCommonName() const;
    // Sends the request and reads one HTTP answer; empty when the server closed first.
    std::string exchange(const std::string& request);
    // Reads the next HTTP answer; empty when the server closed first.
    std::string readAnswer();
    // Sends the bytes as they are: false when the connection failed.
    bool send(const std::string& bytes) { return writeAll(bytes); }
    // True when the server has closed the connection (end of input or an error on reading),
    // after whatever it sent before; false when a read timed out with the connection open.
    bool closedByServer();
    // True once the server has sent data or closed the connection, waiting that long for it;
    // records without data, such as session tickets, are taken and not counted.
    bool sentWithin(int milliseconds);

private:
    bool writeAll(const std::string& text);
    // Up to size bytes; 0 at end of input or on an error.
    int readSome(char* buffer, int size);

    int socket = -1;
    SslCtxHolder ctx;
    SslHolder ssl;
    bool connected = false;
};

// "Authorization: Basic" credentials on the request of the envelope.
std::string AuthorizedPost(const std::string& envelope, const std::string& secret);
