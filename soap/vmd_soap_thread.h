// One accepted connection: its own gSOAP context and the thread that makes its TLS handshake and
// serves its requests, each bounded in time. The connection thread destroys the object when it
// ends.
#pragma once

#include "platform/win_types.h"
#include "soap/connection_admission.h"
#include "soap/stoppable_socket.h"

#include <chrono>
#include <cstdint>

class VMDSoapServer;
class VMDSoapThread;

// Membership in a server's list of connection threads; the list's sentinel has no owner.
struct SoapThreadLink {
    SoapThreadLink* next = nullptr;  // null while unlinked
    SoapThreadLink* prev = nullptr;
    VMDSoapThread* owner = nullptr;
};

class VMDSoapThread {
public:
    // Takes the context copy and, from the listener, the stopping of its connection socket; the
    // peer's address (host order) and the standing it was admitted with.
    VMDSoapThread(struct soap* context, uint32_t peer, ConnectionAdmission::Standing standing);
    // Ends and frees the context (closing the connection), then leaves the server's list and
    // releases the list's reference to the server.
    ~VMDSoapThread();
    VMDSoapThread(const VMDSoapThread&) = delete;
    VMDSoapThread& operator=(const VMDSoapThread&) = delete;

    // Starts the connection thread: 0, or TNC_RESULT_FATAL when it cannot be started. Called by
    // the server with its lock held, so the handle is recorded before the thread can end.
    uint32_t StartThread();
    // Shuts the connection socket down, so that a pending read or write fails and the request
    // loop returns. Called with the server's lock held.
    void RequestStop();

    SoapThreadLink link;
    VMDSoapServer* server = nullptr;  // set when linked; the link holds a reference
    const uint32_t peer;
    // Proven once a request passes the client check; guarded by the server's lock.
    ConnectionAdmission::Standing standing;

private:
    static DWORD ThreadEntry(void* self);
    void Run();

    HANDLE thread = nullptr;
    struct soap* const context;
    const std::chrono::steady_clock::time_point acceptedAt;
    StoppableSocket connectionSocket;
};

// The listener's context copied for one connection, with a reference of its own to the TLS
// context: the connection's handshake may still run after the listener has ended. Null on failure.
struct soap* CopyConnectionContext(struct soap* listener);
// soap_destroy, soap_end and soap_free: a connection context copy with its data, TLS session and
// socket goes, and its reference to the TLS context.
void FreeConnectionContext(struct soap* context);

// OpenSSL's error queue and thread state of the calling thread, cleared when it is done with TLS.
void ClearOpenSslThreadState();
