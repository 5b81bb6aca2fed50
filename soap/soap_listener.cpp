// The listener thread of VMDSoapServer: TLS context, bind, and the accept loop that hands each
// connection to its own thread, which makes the TLS handshake.
#include "soap/vmd_soap_server.h"

#include "foundation/server_log.h"
#include "platform/event.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "soap/certificate_follower.h"
#include "soap/listener_retry.h"
#include "soap/log_soap_fault.h"
#include "soap/soap_limits.h"
#include "soap/stale_sweeper.h"
#include "soap/tls_context.h"

#include <openssl/ssl.h>

#include <cstring>
#include <new>
#include <string>

namespace {

constexpr int kListenBacklog = 100;
constexpr uint32_t kHighestPort = 65535;

// Starts a sweep once the period has passed since the last one (or since the listener started).
void sweepWhenDue(StaleSweeper& sweeper, int64_t& lastSweep, int64_t period)
{
    const int64_t now = SoapClockSeconds();
    if (now - lastSweep < period)
        return;
    lastSweep = now;
    sweeper.Request();
}

}  // namespace

DWORD VMDSoapServer::Run()
{
    const SoapLimits limits = CurrentSoapLimits();
    admissionBounds = {limits.connectionThreads, limits.unprovenConnections,
                       limits.unprovenPerAddress};
    soap_set_mode(&listenerContext, SOAP_IO_KEEPALIVE);
    listenerContext.fclosesocket = CloseStoppableSocket;
    // The sweep period counts from here, before the bind is logged.
    const int64_t startedAt = SoapClockSeconds();
    {
        // Started before the bind, so that every thread of the listener runs once the bind is logged.
        StaleSweeper sweeper;
        // From before the first TLS set-up, so that no change of the key file after it passes unseen.
        CertificateFollower follower(certificateFile.c_str(), KeyPassword(), retryEvent);
        // A key file or a port that is not usable yet may become so (a restored file, a freed port).
        ListenerRetry retry(limits.listenerRetryFirstMilliseconds, limits.listenerRetryLongestMilliseconds);
        while (!stopping) {
            if (SetUpTls(retry) && Bind(limits, retry)) {
                follower.Follow();
                if (!stopping)
                    AcceptConnections(limits, startedAt, sweeper, follower);
                break;
            }
            retry.Wait(stopEvent, retryEvent);
        }
    }
    soap_destroy(&listenerContext);
    soap_end(&listenerContext);
    soap_done(&listenerContext);
    ClearOpenSslThreadState();
    Release();
    return 0;
}

bool VMDSoapServer::SetUpTls(ListenerRetry& retry)
{
    if (listenerContext.ctx != nullptr)
        return true;
    if (SetupServerTlsContext(&listenerContext, certificateFile.c_str(), KeyPassword()) == SOAP_OK)
        return true;
    const std::string reason = KeyFileFailure(certificateFile.c_str());
    if (retry.IsNewFailure("key file: " + reason)) {
        LogSoapFault(&listenerContext, "soap_ssl_server_context failed", kSoapServerName);
        WriteLog(kSoapLogTag, 1, "Key file \"%s\" not usable: %s", certificateFile.c_str(), reason.c_str());
    }
    SSL_CTX_free(listenerContext.ctx);
    listenerContext.ctx = nullptr;
    return false;
}

void VMDSoapServer::UseRenewedContext(CertificateFollower& follower)
{
    // The connections made so far hold references of their own to the context they use.
    if (SSL_CTX* renewed = follower.TakeNewContext()) {
        SSL_CTX_free(listenerContext.ctx);
        listenerContext.ctx = renewed;
    }
}

bool VMDSoapServer::Bind(const SoapLimits& limits, ListenerRetry& retry)
{
    listenerContext.recv_timeout = limits.listenerReceiveSeconds;
    listenerContext.accept_timeout = limits.acceptSeconds;
    // A new listener on the same port, after a change of certificate, binds at once.
    listenerContext.bind_flags = ReuseAddressOption();
    if (port > kHighestPort) {
        if (retry.IsNewFailure("port above range"))
            WriteLog(kSoapLogTag, 1, "soap_bind failed for %s: SecureSoapPort %u is above %u", kSoapServerName, port,
                     kHighestPort);
        return false;
    }
    // An IPv4 address: a null host would let the runtime bind an IPv6 wildcard when the system
    // lists it first.
    const std::string address = SoapListenAddress();
    const SOAP_SOCKET bound = soap_bind(&listenerContext, address.c_str(), static_cast<int>(port), kListenBacklog);
    if (!soap_valid_socket(bound)) {
        const std::string reason = std::strerror(listenerContext.errnum);
        if (retry.IsNewFailure("port: " + reason)) {
            LogSoapFault(&listenerContext, "soap_bind failed", kSoapServerName);
            WriteLog(kSoapLogTag, 1, "Cannot listen on port %u: %s", port, reason.c_str());
        }
        return false;
    }
    listeningSocket.adopt(bound);
    WriteLog(kSoapLogTag, 20, "Bind successful: socket=%d port=%d", bound, static_cast<int>(port));
    return true;
}

void VMDSoapServer::AcceptConnections(const SoapLimits& limits, int64_t startedAt, StaleSweeper& sweeper,
                                      CertificateFollower& follower)
{
    int64_t lastSweep = startedAt;
    while (!stopping) {
        const SOAP_SOCKET accepted = soap_accept(&listenerContext);
        if (soap_valid_socket(accepted)) {
            connectionSocket.adopt(accepted);
            UseRenewedContext(follower);
            ServeAccepted();
        } else if (stopping) {
            return;
        } else if (listenerContext.errnum != 0) {
            if (!AcceptErrorMayPass(listenerContext.errnum)) {
                LogSoapFault(&listenerContext, "FATAL: soap_accept failed", kSoapServerName);
                return;
            }
            LogSoapFault(&listenerContext, "soap_accept failed, retrying", kSoapServerName);
            Sleep(limits.acceptRetryMilliseconds);
        }
        if (!stopping)
            sweepWhenDue(sweeper, lastSweep, limits.sweepPeriodSeconds);
    }
}

void VMDSoapServer::ServeAccepted()
{
    // A refused connection gets no line of its own: a flood of them must not push the log out.
    const uint32_t ip = listenerContext.ip;
    ConnectionAdmission::Standing standing = ConnectionAdmission::Standing::Unproven;
    if (!Admits(ip, standing)) {
        soap_force_closesock(&listenerContext);
        return;
    }
    WriteLog(kSoapLogTag, 20, "Socket=%d connection from IP %d.%d.%d.%d", listenerContext.socket, IpOctet(ip, 0),
             IpOctet(ip, 1), IpOctet(ip, 2), IpOctet(ip, 3));
    struct soap* connection = CopyConnectionContext(&listenerContext);
    if (connection == nullptr) {
        soap_force_closesock(&listenerContext);
        return;
    }
    // The copy owns the connection socket now; the listener's context must never close it.
    listenerContext.socket = SOAP_INVALID_SOCKET;
    VMDSoapThread* thread = new (std::nothrow) VMDSoapThread(connection, ip, standing);
    if (thread == nullptr) {
        FreeConnectionContext(connection);
        return;
    }
    if (!AddThread(thread))
        delete thread;
}
