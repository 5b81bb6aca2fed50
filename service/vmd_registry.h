// The registry watcher: one thread that watches the product key and the IF-IMV registration key
// (whole subtrees, names and values), and the key file of the stored secrets, and keeps the
// running server in step with them. A change under the product key reconfigures the SOAP server,
// marks the trusted-client list for reload and closes the log; a change under the IMVs key
// reloads the engine; a change of the key file is logged, reconfigures the SOAP server (its
// password) and marks the client list (its secrets).
#pragma once

#include "foundation/ovq_windows_registry_key.h"
#include "platform/file_change_watch.h"
#include "platform/file_identity.h"
#include "platform/win_types.h"

#include <atomic>
#include <cstdint>
#include <memory>

class VMDRegistry {
public:
    // Creates the two manual-reset events; a failed creation prints "Error in CreateEvent.\n"
    // and leaves a null handle, on which the thread's first wait fails.
    VMDRegistry();
    ~VMDRegistry();
    VMDRegistry(const VMDRegistry&) = delete;
    VMDRegistry& operator=(const VMDRegistry&) = delete;

    // Arms the watches on the calling thread and logs a key file that cannot be used; the thread
    // arms what is left when it starts.
    void ArmWatches();
    // TNC_RESULT_SUCCESS, or TNC_RESULT_FATAL when the thread cannot be started (the instance
    // then counts as ended).
    uint32_t StartThread();
    // Sets the stop flag and signals both events; does not wait. An instance whose thread never
    // started counts as ended.
    void RequestStop();
    // False once the thread has made its last write to the instance.
    bool IsRunning() const { return running.load(); }

private:
    struct Watch {
        const char* path = nullptr;
        ovqWindowsRegistryKey key;
        HANDLE event = nullptr;
        BOOL watchSubtree = TRUE;
        bool armed = false;
        // Set when arming failed: changes may pass unseen until it holds again.
        bool failed = false;
    };

    static DWORD ThreadEntry(void* instance);
    void Run();
    // Opens the key (creating it only when missing) and arms the watch unless it is armed; false
    // when it could not. The first failure is logged; the first success after one signals the
    // watch's event, so that changes made meanwhile get their reaction.
    static bool Arm(Watch& watch);
    // Serves a wake-up of the watch: re-armed before the reaction reads the registry, so that a
    // change made while it runs brings another wake-up.
    void Serve(Watch& watch, void (*reaction)());
    // Logs once when the store's path names another file than the one read so far (deleted,
    // replaced or restored); the store's watches have fired then, and their reactions read it.
    void FollowStoreFile();
    // Starts the key file's watch unless it runs; false when it cannot. The first failure is
    // logged; the first success after one signals the event, as for a registry watch.
    bool WatchKeyFile();

    Watch productWatch;
    Watch imvsWatch;
    HANDLE keyFileEvent = nullptr;  // manual-reset, set by keyFileWatch
    std::unique_ptr<FileChangeWatch> keyFileWatch;
    bool keyFileWatchFailed = false;
    FileIdentity storeFile;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{true};
    HANDLE thread = nullptr;
};

// Creates and publishes the one instance and arms its watches, so that every change from here on
// gets its reaction once the thread runs. Called before the pieces read their settings.
void ArmRegistryWatcher();
// Starts the thread of the instance (created here when ArmRegistryWatcher did not): the thread's
// start result.
uint32_t StartRegistryWatcher();
// Asks the instance's thread to stop, without waiting: 0. Nothing without an instance.
uint32_t StopRegistryWatcher();
// False without an instance. While the thread runs: true, logged at level 10. Once it has
// ended: deletes the instance and returns false.
bool IsRegistryWatcherRunning();
