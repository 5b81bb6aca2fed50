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
    admission.Count(thread->peer, thread->trusted);
    return thread->StartThread() == TNC_RESULT_SUCCESS;
}

void VMDSoapServer::RemoveThread(VMDSoapThread* thread)
{
    {
        qlfCriticalSectionLock guard(lock);
        if (thread->link.next != nullptr)
            admission.Uncount(thread->peer, thread->trusted);
        unlink(thread->link);
    }
    Release();
}

bool VMDSoapServer::Admits(uint32_t peer, bool trusted)
{
    ConnectionAdmission::Refusal refusal = ConnectionAdmission::Refusal::None;
    uint32_t open = 0;
    {
        qlfCriticalSectionLock guard(lock);
        refusal = admission.Check(peer, trusted, admissionBounds);
        open = refusal == ConnectionAdmission::Refusal::ThreadBound       ? admission.Threads()
               : refusal == ConnectionAdmission::Refusal::UntrustedBudget ? admission.Untrusted()
                                                                          : admission.FromAddress(peer);
    }
    switch (refusal) {
    case ConnectionAdmission::Refusal::ThreadBound:
        if (refusedAtBound++ == 0)
            WriteLog(kSoapLogTag, 1, "Connection from IP %d.%d.%d.%d closed: %u connection threads are running",
                     IpOctet(peer, 0), IpOctet(peer, 1), IpOctet(peer, 2), IpOctet(peer, 3), open);
        return false;
    case ConnectionAdmission::Refusal::UntrustedBudget:
    case ConnectionAdmission::Refusal::AddressCap:
        if (refusedUntrusted++ == 0)
            WriteLog(kSoapLogTag, 1, "Connection from IP %d.%d.%d.%d closed: %u connections %s are open",
                     IpOctet(peer, 0), IpOctet(peer, 1), IpOctet(peer, 2), IpOctet(peer, 3), open,
                     refusal == ConnectionAdmission::Refusal::AddressCap
                         ? "from this address outside the trusted ranges"
                         : "from addresses outside the trusted ranges");
        return false;
    case ConnectionAdmission::Refusal::None:
        break;
    }
    if (refusedAtBound != 0) {
        WriteLog(kSoapLogTag, 1, "%u connections were closed while the connection threads were at their bound",
                 refusedAtBound);
        refusedAtBound = 0;
    }
    if (!trusted && refusedUntrusted != 0) {
        WriteLog(kSoapLogTag, 1,
                 "%u connections from addresses outside the trusted ranges were closed over their budget",
                 refusedUntrusted);
        refusedUntrusted = 0;
    }
    return true;
}

bool VMDSoapServer::HasSameSettings(const qlfDumbStringImp<char>& otherCertificateFile,
                                    const qlfSecureArray<char>& otherPassword, uint32_t otherPort) const
{
    return port == otherPort && sameText(certificateFile, otherCertificateFile) && sameText(password, otherPassword);
}
