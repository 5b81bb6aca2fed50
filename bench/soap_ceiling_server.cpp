// The ceiling for the load driver: the fastest bare gSOAP TLS server with one thread per
// connection. The main thread only accepts; each connection's thread completes the TLS handshake
// and runs the generated request loop with the keep-alive budget, time-outs and listen backlog of
// ours, and the handlers answer one fixed response without any work. Prints "ready <port>"; ends
// at SIGTERM.
//
// Usage: soap_ceiling_server KEY_FILE PASSWORD
#include "soap/soapH.h"

#include <csignal>
#include <cstdio>
#include <thread>

namespace {

// The result block that our server answers for the driver's handshake.
unsigned char kResultBlock[] = {
    0x00, 0x00, 0x0C, 0xF3, 0xC0, 0x00, 0x00, 0x64, 0x00, 0x00, 0x1C, 0xB7, 0x00, 0x00, 0x0C, 0xF4, 0xC0,
    0x00, 0x00, 0x10, 0x00, 0x00, 0x1C, 0xB7, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0xF5, 0xC0, 0x00,
    0x00, 0x48, 0x00, 0x00, 0x1C, 0xB7, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x0C, 0xF8, 0xC0, 0x00, 0x00,
    0x10, 0x00, 0x00, 0x1C, 0xB7, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x0C, 0xF9, 0xC0, 0x00, 0x00, 0x10,
    0x00, 0x00, 0x1C, 0xB7, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x0C, 0xFA, 0xC0, 0x00, 0x00, 0x0C, 0x00,
    0x00, 0x1C, 0xB7, 0x00, 0x00, 0x0C, 0xFB, 0xC0, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x1C, 0xB7};
unsigned char kEmptyReply[1] = {};

constexpr int kListenBacklog = 100;
constexpr int kHandshakeSeconds = 10;

void Serve(struct soap* connection)
{
    connection->recv_timeout = kHandshakeSeconds;
    if (soap_ssl_accept(connection) == SOAP_OK) {
        connection->send_timeout = 300;
        connection->recv_timeout = 0;
        // As our connection loop: the 2.8 runtime serves one request more than its maximum.
        connection->max_keep_alive = 99;
        soap_serve(connection);
    }
    soap_destroy(connection);
    soap_end(connection);
    soap_free(connection);
}

}  // namespace

int ns__GetImvInfo(struct soap*, void*, struct ns__GetImvInfoResponse*)
{
    return SOAP_OK;
}

int ns__BeginHandshake(struct soap*, unsigned int, char*, char*, struct xsd__base64Binary, struct xsd__base64Binary,
                       struct ns__BeginHandshakeResponse* response)
{
    response->nOutImvListVersionNumber = 1;
    response->nConnectionID = 1;
    response->strBinaryVerimondServerResponse.__ptr = kResultBlock;
    response->strBinaryVerimondServerResponse.__size = sizeof kResultBlock;
    return SOAP_OK;
}

int ns__ReceiveMessage(struct soap*, unsigned int, struct xsd__base64Binary, struct ns__ReceiveMessageResponse* response)
{
    response->nOutImvListVersionNumber = 1;
    response->strBinaryVerimondServerResponse.__ptr = kEmptyReply;
    return SOAP_OK;
}

int ns__NotifyConnectionChange(struct soap*, unsigned int, unsigned int, struct xsd__base64Binary,
                               struct ns__NotifyConnectionChangeResponse* response)
{
    response->nOutImvListVersionNumber = 1;
    response->strBinaryVerimondServerResponse.__ptr = kEmptyReply;
    return SOAP_OK;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: soap_ceiling_server KEY_FILE PASSWORD\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    soap_ssl_init();
    struct soap listener;
    soap_set_mode(&listener, SOAP_IO_KEEPALIVE);
    if (soap_ssl_server_context(&listener, SOAP_SSL_DEFAULT, argv[1], argv[2], nullptr, nullptr, nullptr, nullptr,
                                "ceiling") != SOAP_OK) {
        soap_print_fault(&listener, stderr);
        return 1;
    }
    listener.recv_timeout = 10;
    listener.accept_timeout = 600;
    listener.bind_flags = SO_REUSEADDR;
    if (!soap_valid_socket(soap_bind(&listener, "127.0.0.1", 0, kListenBacklog))) {
        soap_print_fault(&listener, stderr);
        return 1;
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listener.master, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("ready %u\n", static_cast<unsigned>(ntohs(address.sin_port)));
    std::fflush(stdout);
    for (;;) {
        if (!soap_valid_socket(soap_accept(&listener)))
            continue;
        struct soap* connection = soap_copy(&listener);
        if (connection == nullptr) {
            soap_force_closesock(&listener);
            continue;
        }
        listener.socket = SOAP_INVALID_SOCKET;
        std::thread(Serve, connection).detach();
    }
}
