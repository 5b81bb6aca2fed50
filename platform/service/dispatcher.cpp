/*
 * Runs a Win32-style service under systemd. StartServiceCtrlDispatcherA starts the service main on
 * its own thread and makes the calling thread the control thread. One process-wide Dispatcher,
 * guarded by its mutex, holds the registered handler, the accepted controls, the pending stop and
 * interrogate flags, and the last exit status. Control signals set those flags, and TakeControl
 * releases them to the handler once the service may take them. SetServiceStatus forwards each
 * report through sd_notify and wakes the control thread when a held stop becomes deliverable. When
 * the service main returns, it marks the service ended and wakes the control thread, which ends
 * the dispatcher.
 */
#include "platform/service/dispatcher.h"

#include "platform/service/signals.h"

#include <strings.h>
#include <systemd/sd-daemon.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>

// An empty type whose single instance inside the Dispatcher gives the status handle its address.
struct SERVICE_STATUS_HANDLE__ {};

namespace {

constexpr size_t kServiceThreadStack = 8 * 1024 * 1024;

// The one service of the process, its control handler and the controls waiting for it.
struct Dispatcher {
    std::mutex lock;  // guards every field
    bool active = false;
    const SERVICE_TABLE_ENTRYA* entry = nullptr;
    pthread_t controlThread{};
    LPHANDLER_FUNCTION handler = nullptr;
    DWORD acceptedControls = 0;
    bool stopped = false;  // reported stopped: it takes no further control
    bool stopPending = false;
    bool interrogatePending = false;
    bool serviceEnded = false;
    // Set only by a stopped report; read by ServiceProcessExitStatus.
    int exitStatus = 0;
    std::string stopReason;
    SERVICE_STATUS_HANDLE__ handle;
};

Dispatcher& CurrentDispatcher()
{
    static Dispatcher* instance = new Dispatcher;
    return *instance;
}

void* RunServiceMain(void* parameter)
{
    auto* entry = static_cast<const SERVICE_TABLE_ENTRYA*>(parameter);
    // The service main gets argc 1 and an argv that holds only the service name, terminated by
    // null.
    char* argv[] = {const_cast<char*>(entry->lpServiceName), nullptr};
    entry->lpServiceProc(1, argv);
    Dispatcher& state = CurrentDispatcher();
    std::lock_guard<std::mutex> guard(state.lock);
    // serviceEnded is set under the lock before the wake, so the control thread sees it when its
    // wait returns and leaves DeliverControls.
    state.serviceEnded = true;
    WakeControlSignalWait(state.controlThread);
    return nullptr;
}

// The control due now, or 0; with the lock held.
DWORD TakeControl(Dispatcher& state)
{
    if (state.handler == nullptr || state.stopped)
        return 0;
    // Stop goes before interrogation. A stop the service does not yet accept stays pending instead
    // of being dropped. For example, SIGTERM while SERVICE_ACCEPT_STOP is missing makes this
    // return 0 with stopPending still true.
    if (state.stopPending && (state.acceptedControls & SERVICE_ACCEPT_STOP) != 0) {
        state.stopPending = false;
        return SERVICE_CONTROL_STOP;
    }
    if (state.interrogatePending) {
        state.interrogatePending = false;
        return SERVICE_CONTROL_INTERROGATE;
    }
    return 0;
}

void DeliverControls(Dispatcher& state)
{
    for (;;) {
        // Any signal, including the wakes from RunServiceMain and SetServiceStatus, leads to a
        // fresh look at the pending flags.
        const int signal = WaitControlSignal();
        DWORD control = 0;
        LPHANDLER_FUNCTION handler = nullptr;
        {
            std::lock_guard<std::mutex> guard(state.lock);
            if (state.serviceEnded)
                return;
            if (signal == SIGTERM)
                state.stopPending = true;
            else if (signal == SIGHUP)
                state.interrogatePending = true;
            control = TakeControl(state);
            // The handler is copied so it can be called with the lock released; the handler may
            // call SetServiceStatus, which takes the same lock.
            handler = state.handler;
        }
        // Loops because one pass may leave both a stop and an interrogation pending. The lock is
        // taken again after each call to see what the handler's reports changed.
        while (control != 0) {
            handler(control);
            std::lock_guard<std::mutex> guard(state.lock);
            control = TakeControl(state);
        }
    }
}

}  // namespace

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable)
{
    if (serviceTable == nullptr || serviceTable->lpServiceName == nullptr || serviceTable->lpServiceProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Without a notification socket there is no systemd to report to, so the process was not
    // started as a service.
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || *socket == '\0') {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    Dispatcher& state = CurrentDispatcher();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (state.active) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        state.active = true;
        state.entry = serviceTable;
        // The calling thread is recorded before the service thread exists, so any wake the service
        // thread sends reaches the control thread.
        state.controlThread = pthread_self();
    }
    pthread_t serviceThread;
    if (!StartControlThread(serviceThread, kServiceThreadStack, &RunServiceMain,
                            const_cast<SERVICE_TABLE_ENTRYA*>(serviceTable))) {
        std::lock_guard<std::mutex> guard(state.lock);
        state.active = false;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    DeliverControls(state);
    // DeliverControls returns once serviceEnded is set; the join then waits for the service thread
    // to finish returning.
    pthread_join(serviceThread, nullptr);
    std::lock_guard<std::mutex> guard(state.lock);
    state.active = false;
    // Clearing active and handler lets the dispatcher start again, and makes later
    // RegisterServiceCtrlHandlerA calls fail until it does.
    state.handler = nullptr;
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* serviceName, LPHANDLER_FUNCTION handler)
{
    Dispatcher& state = CurrentDispatcher();
    std::lock_guard<std::mutex> guard(state.lock);
    // The name must match the entry's name, ignoring case.
    if (!state.active || serviceName == nullptr || handler == nullptr ||
        strcasecmp(serviceName, state.entry->lpServiceName) != 0) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    state.handler = handler;
    return &state.handle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status)
{
    Dispatcher& state = CurrentDispatcher();
    // The handle is compared without the lock because it is the fixed address of a field of the
    // never-freed Dispatcher.
    if (handle != &state.handle || status == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::string message;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // The message is built under the lock so it sees the whole stop reason; sd_notify is
        // called only after the lock is released.
        message = ServiceStatusNotification(*status, state.stopReason);
        state.acceptedControls = status->dwControlsAccepted;
        // A later report that is not stopped clears stopped again, which lets controls through
        // once more.
        state.stopped = status->dwCurrentState == SERVICE_STOPPED;
        if (state.stopped)
            state.exitStatus = ServiceExitStatus(*status);
        // A held stop is delivered as soon as the service accepts it.
        if (state.active && state.stopPending && (status->dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0)
            WakeControlSignalWait(state.controlThread);
    }
    // sd_notify returns 0 when no socket is set and a negative value on error; both count as a
    // failure.
    if (sd_notify(0, message.c_str()) <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void SetServiceStopReason(const std::string& reason)
{
    Dispatcher& state = CurrentDispatcher();
    std::lock_guard<std::mutex> guard(state.lock);
    state.stopReason = reason;
}

int ServiceProcessExitStatus()
{
    Dispatcher& state = CurrentDispatcher();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.exitStatus;
}
