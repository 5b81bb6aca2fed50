/*
 * Runs one thread that waits on a stop event and on a change event set by a file watch on the key
 * file. Once Follow has been called, each change builds a new server TLS context in a scratch
 * gSOAP context and parks it in built under the lock; before that, the change is only remembered
 * in missed. Either way the listener's wake event is set, and TakeNewContext hands over the parked
 * context.
 */
#include "soap/certificate_follower.h"

#include "foundation/server_log.h"
#include "platform/event.h"
#include "soap/log_soap_fault.h"
#include "soap/tls_context.h"
#include "soap/vmd_soap_thread.h"

#include <openssl/ssl.h>
#include <stdsoap2.h>

#include <system_error>

CertificateFollower::CertificateFollower(const char* keyFile, const char* password, HANDLE wake)
    : keyFile(keyFile), password(password), wake(wake)
{
    changed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Without either event, no watch or thread starts; the destructor then skips SetEvent and
    // join.
    if (changed == nullptr || stop == nullptr)
        return;
    watch = FileChangeWatch::Start(this->keyFile, changed);
    try {
        thread = std::thread(&CertificateFollower::Run, this);
    } catch (const std::system_error&) {
        // Dropped so that the log line below reports the file as not followed.
        watch.reset();
    }
    // Without its threads the listener keeps the context it has.
    if (!watch)
        WriteLog(kSoapLogTag, 1, "Key file \"%s\" is not followed (no thread for it): a new certificate is served "
                 "after a restart", keyFile);
}

CertificateFollower::~CertificateFollower()
{
    if (stop != nullptr)
        SetEvent(stop);
    if (thread.joinable())
        thread.join();
    watch.reset();
    SSL_CTX_free(built);
    CloseHandle(changed);
    CloseHandle(stop);
}

void CertificateFollower::Follow()
{
    std::lock_guard<std::mutex> guard(lock);
    following = true;
    // A change seen before this call is replayed, so it is built now rather than at the next edit
    // of the file.
    if (missed && changed != nullptr)
        SetEvent(changed);
    missed = false;
}

bool CertificateFollower::Building()
{
    std::lock_guard<std::mutex> guard(lock);
    missed = !following;
    return following;
}

SSL_CTX* CertificateFollower::TakeNewContext()
{
    std::lock_guard<std::mutex> guard(lock);
    SSL_CTX* taken = built;
    built = nullptr;
    return taken;
}

void CertificateFollower::Run()
{
    const HANDLE events[] = {stop, changed};
    // Ends on stop or on a failed wait; stop wins when both events are set, being the lower index.
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        ResetEvent(changed);
        if (Building())
            Build();
        SetEvent(wake);
    }
    ClearOpenSslThreadState();
}

void CertificateFollower::Build()
{
    struct soap scratch;
    soap_init(&scratch);
    SSL_CTX* context = nullptr;
    if (SetupServerTlsContext(&scratch, keyFile.c_str(), password) == SOAP_OK) {
        context = scratch.ctx;
        loggedFailure.clear();
        WriteLog(kSoapLogTag, 5, "Key file \"%s\" read again: new connections are served its certificate",
                 keyFile.c_str());
    } else if (const std::string reason = KeyFileFailure(keyFile.c_str()); reason != loggedFailure) {
        loggedFailure = reason;
        WriteLog(kSoapLogTag, 1, "Key file \"%s\" not usable: %s; new connections are served the certificate read "
                 "before", keyFile.c_str(), reason.c_str());
    }
    if (context == nullptr)
        SSL_CTX_free(scratch.ctx);
    // Cleared in both cases, so the teardown below does not free a kept context.
    scratch.ctx = nullptr;
    // A failed set-up leaves its fault in the context's memory.
    soap_destroy(&scratch);
    soap_end(&scratch);
    soap_done(&scratch);
    if (context == nullptr)
        return;
    std::lock_guard<std::mutex> guard(lock);
    // Only the newest build is handed over; an untaken older one is freed.
    SSL_CTX_free(built);
    built = context;
}
