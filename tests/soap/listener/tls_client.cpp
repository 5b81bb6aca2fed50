#include "tests/soap/listener/tls_client.h"

#include "tests/soap/loopback_connect.h"
#include "tests/soap/operations/loopback_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace {

constexpr int kTimeoutSeconds = 20;

}  // namespace

TlsClient::TlsClient(uint16_t port, Mode mode, const char* sourceAddress)
    : socket(connectToLoopback(port, kTimeoutSeconds, sourceAddress))
{
    // A server that closes first must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (socket < 0)
        return;
    if (mode == Mode::PlainTcp) {
        connected = true;
        return;
    }
    ctx.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    ssl.reset(SSL_new(ctx.get()));
    SSL_set_fd(ssl.get(), socket);
    connected = SSL_connect(ssl.get()) == 1;
}

std::string TlsClient::peerCommonName() const
{
    if (!connected || !ssl)
        return {};
    X509* certificate = SSL_get0_peer_certificate(ssl.get());
    char name[256] = "";
    if (certificate == nullptr ||
        X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name) < 0)
        return {};
    return name;
}

TlsClient::~TlsClient()
{
    ssl.reset();
    if (socket >= 0)
        close(socket);
}

std::string TlsClient::exchange(const std::string& request)
{
    if (!writeAll(request))
        return {};
    return readAnswer();
}

std::string TlsClient::readAnswer()
{
    std::string answer;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    size_t total = 0;
    while (headEnd == std::string::npos || answer.size() < total) {
        const int count = readSome(buffer, sizeof buffer);
        if (count <= 0)
            return {};
        answer.append(buffer, static_cast<size_t>(count));
        if (headEnd == std::string::npos && (headEnd = answer.find("\r\n\r\n")) != std::string::npos) {
            const size_t lengthAt = answer.find("Content-Length: ");
            const size_t length =
                lengthAt < headEnd ? std::strtoul(answer.c_str() + lengthAt + 16, nullptr, 10) : 0;
            total = headEnd + 4 + length;
        }
    }
    return answer;
}

bool TlsClient::closedByServer()
{
    if (!connected)
        return true;
    char buffer[4096];
    for (int reads = 0; reads < 256; ++reads) {
        errno = 0;
        const int count = ssl ? SSL_read(ssl.get(), buffer, sizeof buffer)
                              : static_cast<int>(recv(socket, buffer, sizeof buffer, 0));
        if (count > 0)
            continue;
        const bool timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
        if (!ssl)
            return count == 0 || !timedOut;
        const int error = SSL_get_error(ssl.get(), count);
        return error != SSL_ERROR_WANT_READ && !(error == SSL_ERROR_SYSCALL && timedOut);
    }
    return false;
}

bool TlsClient::sentWithin(int milliseconds)
{
    if (!connected || (ssl && SSL_pending(ssl.get()) > 0))
        return true;
    pollfd readable{socket, POLLIN, 0};
    if (poll(&readable, 1, milliseconds) == 0)
        return false;
    if (!ssl)
        return true;
    const int flags = fcntl(socket, F_GETFL);
    fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    char byte = 0;
    const int count = SSL_peek(ssl.get(), &byte, 1);
    const bool sent = count > 0 || SSL_get_error(ssl.get(), count) != SSL_ERROR_WANT_READ;
    ERR_clear_error();
    fcntl(socket, F_SETFL, flags);
    return sent;
}

bool TlsClient::writeAll(const std::string& text)
{
    if (!connected)
        return false;
    if (!ssl)
        return ::send(socket, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    return SSL_write(ssl.get(), text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
}

int TlsClient::readSome(char* buffer, int size)
{
    if (!connected)
        return 0;
    if (!ssl)
        return static_cast<int>(std::max<ssize_t>(0, recv(socket, buffer, static_cast<size_t>(size), 0)));
    return std::max(0, SSL_read(ssl.get(), buffer, size));
}

std::string AuthorizedPost(const std::string& envelope, const std::string& secret)
{
    return withBasicCredentials(postOf(envelope), "appliance", secret);
}
