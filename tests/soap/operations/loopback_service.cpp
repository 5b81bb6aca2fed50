#include "tests/soap/operations/loopback_service.h"

#include "tests/soap/operations/response_text.h"

#include "soap/soap_dispatch.h"
#include "tests/soap/raw_exchange.h"
#include "tests/soap/soap_context.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Bounds a test that leaves a connection open; the listener's own connections read without limit.
constexpr int kReceiveSeconds = 20;
constexpr int kSendSeconds = 300;

int ListenOn(LoopbackService::Family family, uint16_t& port)
{
    const bool dualStack = family == LoopbackService::Family::DualStack;
    const int socket = ::socket(dualStack ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        throw std::runtime_error("socket");
    sockaddr_storage address{};
    socklen_t length = 0;
    if (dualStack) {
        const int kOff = 0;
        setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &kOff, sizeof kOff);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_any;
        length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof v4;
    }
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(socket, 100) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(socket);
        throw std::runtime_error("bind");
    }
    port = ntohs(dualStack ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                           : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return socket;
}

// One connection as the listener's connection thread runs it, with a bounded read.
void Serve(int socket)
{
    SoapContext context = newSoapContext(SOAP_IO_KEEPALIVE);
    context->socket = socket;
    context->send_timeout = kSendSeconds;
    context->recv_timeout = kReceiveSeconds;
    ServeSoapConnection(context.get(), std::chrono::steady_clock::now());
    soap_force_closesock(context.get());
}

void SetReceiveTimeout(int socket)
{
    const timeval kTimeout{kReceiveSeconds, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &kTimeout, sizeof kTimeout);
}

}  // namespace

LoopbackService::LoopbackService(Family family)
{
    listening = ListenOn(family, boundPort);
    // A peer that closes first must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    acceptor = std::thread([this] { acceptConnections(); });
}

LoopbackService::~LoopbackService()
{
    shutdown(listening, SHUT_RDWR);
    acceptor.join();
    close(listening);
    for (std::thread& connection : connections)
        connection.join();
}

void LoopbackService::acceptConnections()
{
    for (;;) {
        const int accepted = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0)
            return;
        std::lock_guard<std::mutex> guard(lock);
        connections.emplace_back(Serve, accepted);
    }
}

LoopbackConnection::LoopbackConnection(uint16_t port, const char* sourceAddress)
    : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in source{};
    source.sin_family = AF_INET;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = socket >= 0 && inet_pton(AF_INET, sourceAddress, &source.sin_addr) == 1 &&
                bind(socket, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
                connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
}

LoopbackConnection::~LoopbackConnection()
{
    if (socket >= 0)
        close(socket);
}

std::string LoopbackConnection::exchange(const std::string& requests, int answers)
{
    writeAll(socket, requests);
    return readAnswers(socket, answers);
}

void LoopbackConnection::send(const std::string& bytes)
{
    writeAll(socket, bytes);
}

bool LoopbackConnection::closedByServer()
{
    SetReceiveTimeout(socket);
    char byte = 0;
    return recv(socket, &byte, 1, 0) == 0;
}

std::string withBasicCredentials(const std::string& request, const std::string& user, const std::string& password)
{
    const std::string credentials = user + ":" + password;
    const std::string encoded = Base64Encoded(std::vector<unsigned char>(credentials.begin(), credentials.end()));
    const size_t lineEnd = request.find("\r\n") + 2;
    return request.substr(0, lineEnd) + "Authorization: Basic " + encoded + "\r\n" + request.substr(lineEnd);
}

std::string postOf(const std::string& envelope)
{
    const bool soap12 = envelope.find("http://www.w3.org/2003/05/soap-envelope") != std::string::npos;
    return httpPost(envelope, soap12 ? SoapVersion::Soap12 : SoapVersion::Soap11);
}

std::string envelopeFile(const std::string& name)
{
    std::ifstream file(std::string(VMD_TEST_ENVELOPES) + "/" + name);
    if (!file)
        throw std::runtime_error("no test envelope " + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
