/*
 * Keeps one registry watcher for the service. It is created and armed on the calling thread, then
 * runs on a thread of its own until asked to stop, and the running probe deletes it once that
 * thread has cleared running. The thread waits on three manual-reset events, re-arming whatever is
 * not armed first and bounding the wait at 500 ms while anything is unarmed. Each wake-up resets
 * its event, re-arms a registry watch before the reaction runs and runs the reaction through
 * React.
 */
#include "service/vmd_registry.h"

#include "engine/engine_lifecycle.h"
#include "engine/tnc_ifimv.h"
#include "foundation/kvq_key_file.h"
#include "foundation/kvq_key_file_report.h"
#include "foundation/qlf_exception.h"
#include "foundation/registry_settings.h"
#include "foundation/server_log.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "soap/soap_server.h"
#include "soap/vmd_client_list.h"

#include <cstdio>
#include <exception>

namespace {

// The one instance; used by the service thread only.
VMDRegistry* registryWatcher = nullptr;

// How often a watch that could not be armed is tried again.
constexpr DWORD kRearmRetryMs = 500;

HANDLE CreateWatchEvent()
{
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr)
        std::printf("Error in CreateEvent.\n");
    return event;
}

void ReactToProductKey()
{
    // React catches what these throw, so a throw from one step skips the steps after it until the
    // next change runs them all again.
    ReconfigureSoapServer();
    MarkClientListForReload();
    CloseLog();
}

void ReactToImvsKey()
{
    ReloadEngine();
}

// The certificate password and the shared secrets are read again with the file as it is now.
void ReactToKeyFile()
{
    ReportKvqKeyFile();
    ReconfigureSoapServer();
    MarkClientListForReload();
}

// Runs a reaction; the watcher goes on after a failed one, and the next change tries again.
void React(const char* what, void (*reaction)())
{
    // Every exception stops here: one escaping the thread function would call std::terminate.
    try {
        reaction();
    } catch (qlfException& exception) {
        QLF_HANDLE_EXCEPTION(exception);
        WriteLog("TNCS", 1, "VMDRegistry: %s in the reaction to a change of %s: %s", exception.getTypeName(), what,
                 exception.getRecord(0).message);
    } catch (const std::exception& exception) {
        WriteLog("TNCS", 1, "VMDRegistry: exception in the reaction to a change of %s: %s", what, exception.what());
    } catch (...) {
        WriteLog("TNCS", 1, "VMDRegistry: unknown exception in the reaction to a change of %s", what);
    }
}

}  // namespace

// Made once and reused by every re-arm, so the handles in Run's wait array stay valid while the
// instance lives.
VMDRegistry::VMDRegistry()
{
    productWatch.path = kProductKeyPath;
    imvsWatch.path = kImvsKeyPath;
    productWatch.event = CreateWatchEvent();
    imvsWatch.event = CreateWatchEvent();
    keyFileEvent = CreateWatchEvent();
}

VMDRegistry::~VMDRegistry()
{
    productWatch.key.close();
    imvsWatch.key.close();
    keyFileWatch.reset();
    CloseHandle(productWatch.event);
    CloseHandle(imvsWatch.event);
    CloseHandle(keyFileEvent);
    CloseHandle(thread);
}

void VMDRegistry::ArmWatches()
{
    Arm(productWatch);
    Arm(imvsWatch);
    // Recorded here so that the thread's first FollowStoreFile logs only a change of file made
    // since arming.
    storeFile = FileIdentityOf(RegistryStorePath());
    WatchKeyFile();
    ReportKvqKeyFile();
}

uint32_t VMDRegistry::StartThread()
{
    thread = CreateThread(nullptr, 0, &VMDRegistry::ThreadEntry, this, 0, nullptr);
    if (thread == nullptr) {
        // No thread will ever clear it: the stop wait would wait for it in vain.
        running.store(false);
        return TNC_RESULT_FATAL;
    }
    return TNC_RESULT_SUCCESS;
}

void VMDRegistry::RequestStop()
{
    // Set before the events, so the woken thread reads it right after its wait and leaves instead
    // of serving the wake-up as a change.
    stopRequested.store(true);
    if (thread == nullptr)
        running.store(false);
    SetEvent(productWatch.event);
    SetEvent(imvsWatch.event);
}

DWORD VMDRegistry::ThreadEntry(void* instance)
{
    static_cast<VMDRegistry*>(instance)->Run();
    return 0;
}

void VMDRegistry::Run()
{
    for (;;) {
        const bool productArmed = Arm(productWatch);
        const bool imvsArmed = Arm(imvsWatch);
        const bool keyFileWatched = WatchKeyFile();
        const HANDLE events[] = {productWatch.event, imvsWatch.event, keyFileEvent};
        const bool allArmed = productArmed && imvsArmed && keyFileWatched;
        // For example, with the IMVs key failing to open, allArmed is false and the wait returns
        // WAIT_TIMEOUT after 500 ms unless an event fires. No branch matches that result, and the
        // next pass retries only that key.
        const DWORD result = WaitForMultipleObjects(3, events, FALSE, allArmed ? INFINITE : kRearmRetryMs);
        if (result == WAIT_FAILED) {
            std::printf("Error in WaitForMultipleObjects.\n");
            break;
        }
        // A stop request wins over pending changes.
        if (stopRequested.load())
            break;
        FollowStoreFile();
        // With several events set, the wait reports the lowest index; the others stay set, being
        // manual-reset, and are served on the next passes.
        if (result == WAIT_OBJECT_0)
            Serve(productWatch, ReactToProductKey);
        else if (result == WAIT_OBJECT_0 + 1)
            Serve(imvsWatch, ReactToImvsKey);
        else if (result == WAIT_OBJECT_0 + 2) {
            // Reset before the reaction, so a change during it sets the event again; the file
            // watch needs no re-arming.
            ResetEvent(keyFileEvent);
            React("the key file", ReactToKeyFile);
        }
    }
    // The last write to the instance: it may be deleted from here on.
    running.store(false);
}

bool VMDRegistry::Arm(Watch& watch)
{
    if (watch.armed)
        return true;
    watch.key.close();
    // Opening takes no write lock, so a writer holding the store does not hold up the watch.
    HKEY key = nullptr;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, watch.path, 0, KEY_ALL_ACCESS, &key);
    // Only a missing key is created; any other open failure goes straight to the failure log
    // below.
    if (status == ERROR_FILE_NOT_FOUND) {
        DWORD disposition = 0;
        status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, watch.path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &key, &disposition);
        if (status == ERROR_CHILD_MUST_BE_VOLATILE)
            status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, watch.path, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                     nullptr, &key, &disposition);
    }
    if (ovqWindowsRegistryKey::checkResult(status) && key != nullptr) {
        watch.key = ovqWindowsRegistryKey(key, true);
        // Asynchronous: the call returns at once and the event is set by the next change of a
        // value or a subkey name. A notification fires once, which is why Serve re-arms.
        status = RegNotifyChangeKeyValue(watch.key.key, watch.watchSubtree,
                                         REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, watch.event, TRUE);
        watch.armed = ovqWindowsRegistryKey::checkResult(status);
    }
    // failed keeps the log to one line when arming starts failing and one when it works again,
    // with none for the retries between.
    if (!watch.armed && !watch.failed) {
        WriteLog("TNCS", 1, "VMDRegistry: cannot watch %s in %s; trying again", watch.path,
                 DescribeStoreFault(status).c_str());
        watch.failed = true;
    } else if (watch.armed && watch.failed) {
        WriteLog("TNCS", 1, "VMDRegistry: watching %s again", watch.path);
        watch.failed = false;
        SetEvent(watch.event);
    }
    return watch.armed;
}

void VMDRegistry::Serve(Watch& watch, void (*reaction)())
{
    ResetEvent(watch.event);
    // Cleared so that Arm registers again: the notification that fired is spent.
    watch.armed = false;
    Arm(watch);
    React(watch.path, reaction);
}

void VMDRegistry::FollowStoreFile()
{
    const std::string path = RegistryStorePath();
    const FileIdentity now = FileIdentityOf(path);
    if (SameFile(now, storeFile))
        return;
    // No line when the store was missing at the last look: a store that appears later is taken on
    // silently.
    if (storeFile.exists())
        WriteLog("TNCS", 1,
                 "VMDRegistry: the registry store %s is not the file read before (it was deleted or replaced): "
                 "the settings are read from the file now at that path",
                 path.c_str());
    storeFile = now;
}

bool VMDRegistry::WatchKeyFile()
{
    if (keyFileWatch)
        return true;
    const std::string path = KvqKeyFilePath();
    keyFileWatch = FileChangeWatch::Start(path, keyFileEvent);
    if (!keyFileWatch && !keyFileWatchFailed) {
        WriteLog("TNCS", 1, "VMDRegistry: cannot watch the key file %s (no thread for it); trying again",
                 path.c_str());
        keyFileWatchFailed = true;
    } else if (keyFileWatch && keyFileWatchFailed) {
        WriteLog("TNCS", 1, "VMDRegistry: watching the key file %s again", path.c_str());
        keyFileWatchFailed = false;
        SetEvent(keyFileEvent);
    }
    return keyFileWatch != nullptr;
}

void ArmRegistryWatcher()
{
    if (registryWatcher == nullptr)
        registryWatcher = new VMDRegistry;
    registryWatcher->ArmWatches();
    // The log re-reads its settings at its next line, under the armed product watch.
    CloseLog();
}

uint32_t StartRegistryWatcher()
{
    if (registryWatcher == nullptr)
        registryWatcher = new VMDRegistry;
    return registryWatcher->StartThread();
}

uint32_t StopRegistryWatcher()
{
    if (registryWatcher != nullptr)
        registryWatcher->RequestStop();
    return TNC_RESULT_SUCCESS;
}

bool IsRegistryWatcherRunning()
{
    if (registryWatcher == nullptr)
        return false;
    if (registryWatcher->IsRunning()) {
        WriteLog("TNCS", 10, "- VMDRegistry_Running -");
        return true;
    }
    // Deleted here only after running is false, the thread's last write; nulled so that later
    // calls return false.
    delete registryWatcher;
    registryWatcher = nullptr;
    return false;
}
