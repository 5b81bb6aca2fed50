#include "soap/vmd_soap_server.h"

#include "engine/tnc_ifimv.h"
#include "foundation/server_log.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "soap/client_refusals.h"
#include "soap/log_soap_fault.h"

#include <cstring>

namespace {

bool sameText(const qlfDumbStringImp<char>& one, const qlfDumbStringImp<char>& other)
{
    return one.getLength() == other.getLength() && std::memcmp(one.c_str(), other.c_str(), one.getLength()) == 0;
}

// An empty array may have no data at all.
bool sameText(const qlfSecureArray<char>& one, const qlfSecureArray<char>& other)
{
    return one.getSize() == other.getSize() &&
           (one.getSize() == 0 || std::memcmp(one.getData(), other.getData(), one.getSize()) == 0);
}

void linkAtTail(SoapThreadLink& sentinel, SoapThreadLink& link)
{
    link.prev = sentinel.prev;
    link.next = &sentinel;
    sentinel.prev->next = &link;
    sentinel.prev = &link;
}

void unlink(SoapThreadLink& link)
{
    if (link.next == nullptr)
        return;
    link.prev->next = link.next;
    link.next->prev = link.prev;
    link.next = link.prev = nullptr;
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
    linkAtTail(threads, thread->link);
    admission.Count(thread->peer, thread->standing);
    return thread->StartThread() == TNC_RESULT_SUCCESS;
}

void VMDSoapServer::RemoveThread(VMDSoapThread* thread)
{
    {
        qlfCriticalSectionLock guard(lock);
        if (thread->link.next != nullptr)
            admission.Uncount(thread->peer, thread->standing);
        unlink(thread->link);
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
    return port == otherPort && sameText(certificateFile, otherCertificateFile) && sameText(password, otherPassword);
}
