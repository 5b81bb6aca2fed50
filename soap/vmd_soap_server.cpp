// VMDSoapServer: the listener thread (TLS context, bind, and the accept loop that hands each
// connection to its own thread, which makes the TLS handshake) and the list of connection threads.
#include "soap/vmd_soap_server.h"

#include "engine/tnc_ifimv.h"
#include "foundation/server_log.h"
#include "platform/event.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "soap/certificate_follower.h"
#include "soap/client_refusals.h"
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

bool SameText(const qlfDumbStringImp<char>& one, const qlfDumbStringImp<char>& other)
{
    return one.getLength() == other.getLength() && std::memcmp(one.c_str(), other.c_str(), one.getLength()) == 0;
}

// An empty array may have no data at all.
bool SameText(const qlfSecureArray<char>& one, const qlfSecureArray<char>& other)
{
    return one.getSize() == other.getSize() &&
           (one.getSize() == 0 || std::memcmp(one.getData(), other.getData(), one.getSize()) == 0);
}

void LinkAtTail(SoapThreadLink& sentinel, SoapThreadLink& link)
{
    link.prev = sentinel.prev;
    link.next = &sentinel;
    sentinel.prev->next = &link;
    sentinel.prev = &link;
}

void Unlink(SoapThreadLink& link)
{
    if (link.next == nullptr)
        return;
    link.prev->next = link.next;
    link.next->prev = link.prev;
    link.next = link.prev = nullptr;
}


constexpr int kListenBacklog = 100;
constexpr uint32_t kHighestPort = 65535;

// Starts a sweep once the period has passed since the last one (or since the listener started).
void SweepWhenDue(StaleSweeper& sweeper, int64_t& lastSweep, int64_t period)
{
    const int64_t now = SoapClockSeconds();
    if (now - lastSweep < period)
        return;
    lastSweep = now;
    sweeper.Request();
}

}  // namespace

VMDSoapServer::VMDSoapServer(const qlfDumbStringImp<char>& certificateFile, const qlfSecureArray<char>& password,
                             uint32_t port)
    : certificateFile(certificateFile), password(password), port(port)
{
    threads.next = threads.prev = &threads;
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    retryEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    WriteLog(kSoapLogTag, 50, "VMDSoapServer::VMDSoapServer(0x%lx)",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
}

VMDSoapServer::~VMDSoapServer()
{
    WriteLog(kSoapLogTag, 50, "VMDSoapServer::~VMDSoapServer(0x%lx)",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    if (listenerThread != nullptr)
        CloseHandle(listenerThread);
    if (stopEvent != nullptr)
        CloseHandle(stopEvent);
    if (retryEvent != nullptr)
        CloseHandle(retryEvent);
}

uint32_t VMDSoapServer::Start()
{
    AddRef();
    WriteLog(kSoapLogTag, 5, "SOAP Server: [Initialization] Starting....");
    listenerThread = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
    if (listenerThread == nullptr) {
        Release();
        return TNC_RESULT_FATAL;
    }
    return TNC_RESULT_SUCCESS;
}

DWORD VMDSoapServer::ThreadEntry(void* self)
{
    return static_cast<VMDSoapServer*>(self)->Run();
}

void VMDSoapServer::Stop()
{
    WriteLog(kSoapLogTag, 5, "SOAP Server: [Termination] Stopping threads....");
    qlfCriticalSectionLock guard(lock);
    stopping = true;
    if (stopEvent != nullptr)
        SetEvent(stopEvent);
    listeningSocket.stop();
    connectionSocket.stop();
    for (SoapThreadLink* link = threads.next; link != &threads; link = link->next)
        link->owner->RequestStop();
    // Refusals waiting for their answer go on to their closed connections.
    clientRefusals.EndWaits();
}

void VMDSoapServer::RetryNow()
{
    if (retryEvent != nullptr)
        SetEvent(retryEvent);
}

bool VMDSoapServer::IsRunning()
{
    qlfCriticalSectionLock guard(lock);
    if (threads.next != &threads)
        return true;
    return listenerThread != nullptr && WaitForSingleObject(listenerThread, 0) == WAIT_TIMEOUT;
}

bool VMDSoapServer::AddThread(VMDSoapThread* thread)
{
    qlfCriticalSectionLock guard(lock);
    if (stopping)
        return false;
    thread->server = this;
    AddRef();
    LinkAtTail(threads, thread->link);
    admission.Count(thread->peer, thread->standing);
    return thread->StartThread() == TNC_RESULT_SUCCESS;
}

void VMDSoapServer::RemoveThread(VMDSoapThread* thread)
{
    {
        qlfCriticalSectionLock guard(lock);
        if (thread->link.next != nullptr)
            admission.Uncount(thread->peer, thread->standing);
        Unlink(thread->link);
    }
    Release();
}

bool VMDSoapServer::Proved(VMDSoapThread* thread)
{
    qlfCriticalSectionLock guard(lock);
    if (thread->standing == ConnectionAdmission::Standing::Evicted)
        return false;
    if (thread->standing != ConnectionAdmission::Standing::Proven) {
        admission.Prove(thread->peer, thread->standing);
        thread->standing = ConnectionAdmission::Standing::Proven;
    }
    return true;
}

uint32_t VMDSoapServer::EvictOldestUnproven()
{
    const uint32_t most = admission.MostUnproven();
    // Linked in the order of their accepts: the first found is the oldest.
    for (SoapThreadLink* link = threads.next; link != &threads; link = link->next) {
        VMDSoapThread* thread = link->owner;
        if (thread->standing == ConnectionAdmission::Standing::Unproven && admission.UnprovenFrom(thread->peer) == most) {
            admission.Evict(thread->peer);
            thread->standing = ConnectionAdmission::Standing::Evicted;
            thread->RequestStop();
            return thread->peer;
        }
    }
    return 0;
}

bool VMDSoapServer::Admits(uint32_t peer, ConnectionAdmission::Standing& standing)
{
    ConnectionAdmission::Verdict verdict = ConnectionAdmission::Verdict::Admit;
    uint32_t open = 0;
    uint32_t evictedPeer = 0;
    {
        qlfCriticalSectionLock guard(lock);
        verdict = admission.Check(peer, admissionBounds);
        open = verdict == ConnectionAdmission::Verdict::ThreadBound  ? admission.Threads()
               : verdict == ConnectionAdmission::Verdict::AddressCap ? admission.UnprovenFrom(peer)
                                                                     : admission.Unproven();
        if (verdict == ConnectionAdmission::Verdict::AdmitInPlaceOfAnother)
            evictedPeer = EvictOldestUnproven();
    }
    switch (verdict) {
    case ConnectionAdmission::Verdict::ThreadBound:
        if (refusedAtBound++ == 0)
            WriteLog(kSoapLogTag, 1, "Connection from IP %d.%d.%d.%d closed: %u connection threads are running",
                     IpOctet(peer, 0), IpOctet(peer, 1), IpOctet(peer, 2), IpOctet(peer, 3), open);
        return false;
    case ConnectionAdmission::Verdict::UnprovenBudget:
    case ConnectionAdmission::Verdict::AddressCap:
        if (refusedUnproven++ == 0)
            WriteLog(kSoapLogTag, 1, "Connection from IP %d.%d.%d.%d closed: %u unproven connections %sare open",
                     IpOctet(peer, 0), IpOctet(peer, 1), IpOctet(peer, 2), IpOctet(peer, 3), open,
                     verdict == ConnectionAdmission::Verdict::AddressCap ? "from this address " : "");
        return false;
    case ConnectionAdmission::Verdict::AdmitVouched:
        standing = ConnectionAdmission::Standing::Vouched;
        break;
    case ConnectionAdmission::Verdict::AdmitInPlaceOfAnother:
        if (evicted++ == 0)
            WriteLog(kSoapLogTag, 1,
                     "Unproven connection from IP %d.%d.%d.%d closed for one from IP %d.%d.%d.%d: %u unproven "
                     "connections are open",
                     IpOctet(evictedPeer, 0), IpOctet(evictedPeer, 1), IpOctet(evictedPeer, 2),
                     IpOctet(evictedPeer, 3), IpOctet(peer, 0), IpOctet(peer, 1), IpOctet(peer, 2), IpOctet(peer, 3),
                     open);
        break;
    case ConnectionAdmission::Verdict::Admit:
        if (evicted != 0) {
            WriteLog(kSoapLogTag, 1, "%u unproven connections were closed for newer ones", evicted);
            evicted = 0;
        }
        break;
    }
    if (refusedAtBound != 0) {
        WriteLog(kSoapLogTag, 1, "%u connections were closed while the connection threads were at their bound",
                 refusedAtBound);
        refusedAtBound = 0;
    }
    if (refusedUnproven != 0) {
        WriteLog(kSoapLogTag, 1, "%u unproven connections were closed over their budget", refusedUnproven);
        refusedUnproven = 0;
    }
    return true;
}

bool VMDSoapServer::HasSameSettings(const qlfDumbStringImp<char>& otherCertificateFile,
                                    const qlfSecureArray<char>& otherPassword, uint32_t otherPort) const
{
    return port == otherPort && SameText(certificateFile, otherCertificateFile) && SameText(password, otherPassword);
}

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
            SweepWhenDue(sweeper, lastSweep, limits.sweepPeriodSeconds);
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
