/*
 * Each accepted connection runs on its own thread here. Run bounds the TLS handshake, serves the
 * requests under the connection limits, then deletes the object. The destructor frees the context
 * copy and unlinks the thread from the server, which releases the link's reference. Each context
 * copy holds its own reference to the TLS context, and FreeConnectionContext drops it after gSOAP
 * has torn the copy down.
 */
#include "soap/vmd_soap_thread.h"

#include "engine/tnc_ifimv.h"
#include "foundation/server_log.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "soap/client_refusals.h"
#include "soap/log_soap_fault.h"
#include "soap/soap_dispatch.h"
#include "soap/soap_limits.h"
#include "soap/vmd_soap_server.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdsoap2.h>

#include <algorithm>
#include <cstdint>

VMDSoapThread::VMDSoapThread(struct soap* context, uint32_t peer, ConnectionAdmission::Standing standing)
    : peer(peer), standing(standing), context(context), acceptedAt(std::chrono::steady_clock::now())
{
    link.owner = this;
    // The socket is adopted so that RequestStop can shut it down while Run is blocked in a read or
    // write.
    connectionSocket.adopt(context->socket);
    WriteLog(kSoapLogTag, 50, "VMDSoapThread::VMDSoapThread(0x%lx)",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
}

VMDSoapThread::~VMDSoapThread()
{
    WriteLog(kSoapLogTag, 50, "VMDSoapThread::~VMDSoapThread(0x%lx)",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    FreeConnectionContext(context);
    // RemoveThread takes the lock under which StartThread recorded the handle.
    if (server != nullptr)
        server->RemoveThread(this);
    if (thread != nullptr)
        CloseHandle(thread);
}

uint32_t VMDSoapThread::StartThread()
{
    thread = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
    return thread != nullptr ? TNC_RESULT_SUCCESS : TNC_RESULT_FATAL;
}

void VMDSoapThread::RequestStop()
{
    connectionSocket.stop();
}

DWORD VMDSoapThread::ThreadEntry(void* self)
{
    static_cast<VMDSoapThread*>(self)->Run();
    // Run has already destroyed the object, so only the thread's own OpenSSL state is left to
    // clear.
    ClearOpenSslThreadState();
    return 0;
}

void VMDSoapThread::Run()
{
    const SoapLimits limits = CurrentSoapLimits();
    // The runtime bounds a handshake by the receive time-out; a request must pass the client
    // check within the same time from the accept.
    context->recv_timeout = std::min(limits.handshakeSeconds, limits.unprovenSeconds);
    if (soap_ssl_accept(context) != SOAP_OK) {
        // A failed handshake is logged only while the server is not stopping and only if
        // clientRefusals lets that peer's failure through.
        if (!server->IsStopping() && clientRefusals.HandshakeFailed(peer))
            LogSoapFault(context, "soap_ssl_accept failed", kSoapServerName);
    } else {
        context->send_timeout = limits.connectionSendSeconds;
        context->recv_timeout = limits.connectionReceiveSeconds;
        context->transfer_timeout = limits.requestSeconds;
        ServeSoapConnection(context, acceptedAt, [this] { return server->Proved(this); });
        const uint32_t ip = context->ip;
        WriteLog(kSoapLogTag, 20, "Connection closed: IP=%d.%d.%d.%d", IpOctet(ip, 0), IpOctet(ip, 1),
                 IpOctet(ip, 2), IpOctet(ip, 3));
    }
    // The destructor frees the context and unlinks from the server, so no member is touched after
    // this line.
    delete this;
}

struct soap* CopyConnectionContext(struct soap* listener)
{
    struct soap* connection = soap_copy(listener);
    if (connection != nullptr && connection->ctx != nullptr)
        SSL_CTX_up_ref(connection->ctx);
    return connection;
}

void FreeConnectionContext(struct soap* context)
{
    // The TLS context is read before soap_free releases the memory that holds the pointer.
    SSL_CTX* tls = context->ctx;
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
    SSL_CTX_free(tls);
}

void ClearOpenSslThreadState()
{
    ERR_clear_error();
    OPENSSL_thread_stop();
}
