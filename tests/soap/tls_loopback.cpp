/*
 * Pits a gSOAP server against a client thread on 127.0.0.1. acceptOnLoopback binds an ephemeral
 * port, starts the caller's client on a thread with that port, and accepts and handshakes one
 * connection. handshakeWithClient is one such client: through plain OpenSSL it records whether the
 * handshake completed, which certificates it received, and whether a client certificate was
 * requested.
 */
#include "tests/soap/tls_loopback.h"

#include "soap/openssl_holders.h"
#include "tests/soap/loopback_connect.h"

#include <gtest/gtest.h>
#include <stdsoap2.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

constexpr int kTimeoutSeconds = 10;

int BoundPort(int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Port 0 was bound, so the port the kernel chose is read back here; if the call fails, the
    // address stays zeroed and 0 is returned.
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

std::string CommonName(X509* certificate)
{
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
    return name;
}

int NoteCertificateRequest(SSL* ssl, X509**, EVP_PKEY**)
{
    static_cast<TlsHandshake*>(SSL_get_app_data(ssl))->certificateRequested = true;
    // Returning 0 sends no certificate and lets the handshake go on; the request is noted through
    // the app data that handshakeWithClient set.
    return 0;
}

}  // namespace

int acceptOnLoopback(struct soap* server, const std::function<void(int port)>& client, bool serve)
{
    // A peer that closes first must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    server->accept_timeout = kTimeoutSeconds;
    server->recv_timeout = kTimeoutSeconds;
    server->send_timeout = kTimeoutSeconds;
    if (!soap_valid_socket(soap_bind(server, "127.0.0.1", 0, 1))) {
        ADD_FAILURE() << "soap_bind failed";
        return SOAP_TCP_ERROR;
    }
    // The thread starts only after the bind, so the port is already listening when the client
    // connects.
    std::thread peer(client, BoundPort(server->master));
    int result = SOAP_TCP_ERROR;
    if (soap_valid_socket(soap_accept(server))) {
        result = soap_ssl_accept(server);
        if (result == SOAP_OK && serve)
            soap_serve(server);
    }
    // Closing before the join lets a client waiting in SSL_read see the connection end, so its
    // thread can finish.
    soap_force_closesock(server);
    peer.join();
    return result;
}

TlsHandshake handshakeWithClient(int port)
{
    TlsHandshake handshake;
    SslCtxHolder ctx(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_client_cert_cb(ctx.get(), NoteCertificateRequest);
    const int socket = connectToLoopback(port, kTimeoutSeconds);
    if (socket < 0)
        return handshake;
    SslHolder ssl(SSL_new(ctx.get()));
    SSL_set_app_data(ssl.get(), &handshake);
    SSL_set_fd(ssl.get(), socket);
    if (SSL_connect(ssl.get()) == 1) {
        handshake.connected = true;
        STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl.get());
        for (int i = 0; i < sk_X509_num(sent); ++i)
            handshake.chain.push_back(CommonName(sk_X509_value(sent, i)));
        // Wait until the server has closed the connection.
        char byte;
        // The byte read fails or returns at the close made by acceptOnLoopback; its result is not
        // needed.
        SSL_read(ssl.get(), &byte, 1);
    }
    ssl.reset();
    close(socket);
    return handshake;
}
