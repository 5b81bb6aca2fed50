// The HTTPS side of the server: one listening socket, the listener thread that accepts
// connections, and one VMDSoapThread per connection, which makes its TLS handshake and serves
// its requests. The connection threads are bounded, and those that have not passed a client check
// yet have a budget of their own (connection_admission.h); beyond them a connection is closed, or
// takes the place of an older unproven one.
// Counted references: the singleton's, the listener thread's while it runs, one per linked
// connection thread; a stopped or replaced server lives on until its threads are gone.
#pragma once

#include "foundation/qlf_critical_section.h"
#include "foundation/qlf_dumb_string.h"
#include "foundation/qlf_ref_count.h"
#include "foundation/qlf_ref_ptr.h"
#include "foundation/qlf_secure_array.h"
#include "soap/connection_admission.h"
#include "soap/stoppable_socket.h"
#include "soap/vmd_soap_thread.h"

#include <stdsoap2.h>

#include <atomic>
#include <cstdint>

class CertificateFollower;
class ListenerRetry;
class StaleSweeper;

struct SoapLimits;

class VMDSoapServer : public qlfRefCount {
public:
    // password: the key file's password and its NUL (or nothing), as the settings reader gives it.
    VMDSoapServer(const qlfDumbStringImp<char>& certificateFile, const qlfSecureArray<char>& password,
                  uint32_t port);

    // Starts the listener thread, which holds a reference: 0, or TNC_RESULT_FATAL.
    uint32_t Start();
    // Shuts the listening socket, a connection accepted but not yet handed to its thread, and every
    // connection down.
    // Neither waits nor releases anything; the server is never started again.
    void Stop();
    // True while a connection thread is linked or the listener thread has not ended.
    bool IsRunning();
    // Links the connection and starts its thread; false when stopping or the thread cannot be
    // started (a thread that did not start stays linked until its object is destroyed).
    bool AddThread(VMDSoapThread* thread);
    // Unlinks the connection, then releases the link's reference: the server may go with it.
    void RemoveThread(VMDSoapThread* thread);
    // A request on the connection passed the client check: false when the connection was evicted
    // before and is ending.
    bool Proved(VMDSoapThread* thread);
    // Set by Stop, never cleared.
    bool IsStopping() const { return stopping; }
    // After a change of the settings or of the key file: a listener that waits to try its TLS
    // set-up or bind again tries at once. Nothing for a listener that listens.
    void RetryNow();
    // All three equal, the texts byte by byte.
    bool HasSameSettings(const qlfDumbStringImp<char>& otherCertificateFile,
                         const qlfSecureArray<char>& otherPassword, uint32_t otherPort) const;

private:
    ~VMDSoapServer() override;

    static DWORD ThreadEntry(void* self);
    DWORD Run();
    // The listener's TLS context, made once it can be: false while the key file is not usable.
    // Failures are logged as retry lets them be.
    bool SetUpTls(ListenerRetry& retry);
    // Makes the connections accepted from now on with the context the follower built last, if
    // it built one since.
    void UseRenewedContext(CertificateFollower& follower);
    bool Bind(const SoapLimits& limits, ListenerRetry& retry);
    // startedAt: the sweep clock when the listener started.
    void AcceptConnections(const SoapLimits& limits, int64_t startedAt, StaleSweeper& sweeper,
                           CertificateFollower& follower);
    // The key file's password text, empty when there is none.
    const char* KeyPassword() const { return password.getSize() != 0 ? password.getData() : ""; }
    void ServeAccepted();
    // False while a connection from the peer would exceed its bound or budget; true when it may
    // have a thread, with the standing it starts in, once an older unproven connection has made
    // way for it where it must. One log line when a run of such refusals or evictions begins and
    // one when it ends.
    bool Admits(uint32_t peer, ConnectionAdmission::Standing& standing);
    // Shuts down the oldest unproven connection of an address that holds the most; lock held.
    // The peer of the evicted connection.
    uint32_t EvictOldestUnproven();

    const qlfDumbStringImp<char> certificateFile;
    const qlfSecureArray<char> password;  // wiped when the server goes
    const uint32_t port;
    struct soap listenerContext;  // used by the listener thread only
    std::atomic<bool> stopping{false};
    HANDLE listenerThread = nullptr;
    HANDLE stopEvent = nullptr;  // set by Stop: ends the listener's wait before a retry
    HANDLE retryEvent = nullptr;  // auto-reset, set by RetryNow: ends that wait too
    qlfCriticalSection lock;  // guards threads; held by Stop for its socket shut-downs
    SoapThreadLink threads;   // sentinel of the linked connection threads, new ones at the tail
    ConnectionAdmission admission;  // of the linked connection threads; guarded by lock
    ConnectionAdmission::Bounds admissionBounds{};  // set by the listener thread before it accepts
    uint32_t refusedAtBound = 0;  // connections closed since the thread bound was reached; listener only
    uint32_t refusedUnproven = 0;  // unproven ones closed since their budget was reached; listener only
    uint32_t evicted = 0;  // unproven ones closed for newer ones since that began; listener only
    StoppableSocket listeningSocket;
    StoppableSocket connectionSocket;  // the connection accepted last, until its thread takes it
};

// The current server; null while there is none. Guarded by soapServerLock.
extern qlfRefPtr<VMDSoapServer> soapServerSingleton;
// Serialises the module functions of soap_server.h; taken before a server's own lock.
extern qlfCriticalSection soapServerLock;
