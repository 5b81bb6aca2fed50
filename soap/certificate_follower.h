// Follows the listener's key file (certificate, key and chain) at its path: after each change,
// once the file has been quiet, a new TLS context is built from it on a thread of its own and
// handed to the listener, which makes the connections it accepts from then on with it.
// Connections in flight keep the context they were made with. A file that gives no context is
// logged with the reason, and the context in use stays.
#pragma once

#include "platform/file_change_watch.h"
#include "platform/win_types.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef struct ssl_ctx_st SSL_CTX;

class CertificateFollower {
public:
    // password: the key file's password text, which must outlive the follower. wake (auto-reset)
    // is set after each change, so that a listener that waits to try again tries at once.
    // Follows from before the listener's first TLS set-up, so that no change after it passes unseen.
    CertificateFollower(const char* keyFile, const char* password, HANDLE wake);
    // Ends the threads and frees a context not taken.
    ~CertificateFollower();
    CertificateFollower(const CertificateFollower&) = delete;
    CertificateFollower& operator=(const CertificateFollower&) = delete;

    // From now on the listener listens with a context of its own: changes are built into new
    // contexts, also one seen before this call. Until then a change only sets wake.
    void Follow();
    // The context built from the file since the last call, or null; the caller takes its
    // reference.
    SSL_CTX* TakeNewContext();

private:
    void Run();
    // Whether the change just seen is to be built; otherwise it is kept for Follow.
    bool Building();
    void Build();

    const std::string keyFile;
    const char* const password;
    const HANDLE wake;
    HANDLE changed = nullptr;  // manual-reset, set by watch
    HANDLE stop = nullptr;     // manual-reset, set by the destructor
    std::unique_ptr<FileChangeWatch> watch;
    std::string loggedFailure;  // used by the thread only
    std::mutex lock;            // guards following, missed and built
    bool following = false;
    bool missed = false;        // a change seen before Follow
    SSL_CTX* built = nullptr;
    std::thread thread;
};
