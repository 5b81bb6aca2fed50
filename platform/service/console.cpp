/*
 * Maps console control handlers onto a thread that waits for control signals, and wraps standard
 * output and error as handles. SetConsoleCtrlHandler goes to one process-wide ConsoleEvents:
 * adding the first handler starts the thread, and removing the last one wakes and joins it. For
 * each signal the thread copies the handler list under its lock and calls the handlers newest
 * first. If none returns TRUE, it restores the signal's default action and raises it. GetStdHandle
 * hands out two ConsoleObjects, which WriteConsoleA recognises by their type.
 */
#include "platform/service/console.h"

#include "platform/handle_object.h"
#include "platform/service/signals.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <vector>

namespace {

// A standard stream as a handle; never deleted.
class ConsoleObject : public HandleObject {
public:
    explicit ConsoleObject(int fd) : HandleObject(true, false), fd(fd) {}
    const int fd;
};

constexpr size_t kEventThreadStack = 256 * 1024;

// The registered handlers and the thread that turns control signals into their events.
class ConsoleEvents {
public:
    BOOL add(PHANDLER_ROUTINE handler)
    {
        // threadLock serialises adds and removes, so two first adds cannot both start a thread and
        // a removal cannot join it while it is being started.
        std::lock_guard<std::mutex> threadGuard(threadLock);
        // With no handlers, the thread starts before the push. If it cannot start, the handler is
        // not added and FALSE is returned.
        if (count() == 0 && !StartControlThread(thread, kEventThreadStack, &ConsoleEvents::run, this))
            return FALSE;
        std::lock_guard<std::mutex> guard(handlerLock);
        handlers.push_back(handler);
        return TRUE;
    }

    BOOL remove(PHANDLER_ROUTINE handler)
    {
        std::lock_guard<std::mutex> threadGuard(threadLock);
        {
            std::lock_guard<std::mutex> guard(handlerLock);
            // Searching from the back removes the most recent registration of a handler added
            // twice. std::next(found).base() turns the reverse iterator into the forward iterator
            // of that same element.
            const auto found = std::find(handlers.rbegin(), handlers.rend(), handler);
            if (found == handlers.rend())
                return FALSE;
            handlers.erase(std::next(found).base());
        }
        if (count() == 0) {
            // stopping is set before the wake, so the thread exits when its wait returns instead
            // of dispatching. It is cleared after the join so a later first add can start a new
            // thread.
            stopping.store(true);
            WakeControlSignalWait(thread);
            pthread_join(thread, nullptr);
            stopping.store(false);
        }
        return TRUE;
    }

private:
    static void* run(void* self)
    {
        static_cast<ConsoleEvents*>(self)->dispatch();
        return nullptr;
    }

    size_t count()
    {
        std::lock_guard<std::mutex> guard(handlerLock);
        return handlers.size();
    }

    void dispatch()
    {
        for (;;) {
            const int signal = WaitControlSignal();
            if (stopping.load())
                return;
            // A wake without a stop request is skipped and never turned into an event.
            if (signal == kControlWakeSignal)
                continue;
            std::vector<PHANDLER_ROUTINE> current;
            {
                std::lock_guard<std::mutex> guard(handlerLock);
                // The copy lets handlers run without handlerLock held, so a handler can itself
                // call SetConsoleCtrlHandler to add a handler without deadlocking.
                current = handlers;
            }
            const DWORD event = EventOf(signal);
            // any_of stops at the first TRUE, so older handlers never see an event that a newer
            // one handled.
            const bool handled = std::any_of(current.rbegin(), current.rend(),
                                             [event](PHANDLER_ROUTINE handler) { return handler(event) != FALSE; });
            if (!handled)
                EndAsSignalWould(signal);
        }
    }

    static DWORD EventOf(int signal)
    {
        switch (signal) {
        case SIGINT:
            return CTRL_C_EVENT;
        case SIGQUIT:
            return CTRL_BREAK_EVENT;
        case SIGHUP:
            return CTRL_CLOSE_EVENT;
        // Any other control signal, SIGTERM among them, becomes the shutdown event.
        default:
            return CTRL_SHUTDOWN_EVENT;
        }
    }

    [[noreturn]] static void EndAsSignalWould(int signal)
    {
        // Restoring the default action and unblocking the signal lets raise end the process as the
        // signal would. If raise returns, _exit uses 128 plus the signal number: SIGINT (2) gives
        // 130.
        std::signal(signal, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        raise(signal);
        _exit(128 + signal);
    }

    std::mutex threadLock;  // held while the thread is started or stopped
    std::mutex handlerLock;  // guards handlers
    std::vector<PHANDLER_ROUTINE> handlers;
    std::atomic<bool> stopping{false};
    pthread_t thread{};
};

ConsoleEvents& CurrentConsoleEvents()
{
    // Allocated and never freed, so the object is not destroyed at exit while the event thread may
    // still be running.
    static ConsoleEvents* events = new ConsoleEvents;
    return *events;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    if (handler == nullptr)
        return FALSE;
    return add != FALSE ? CurrentConsoleEvents().add(handler) : CurrentConsoleEvents().remove(handler);
}

HANDLE GetStdHandle(DWORD which)
{
    static ConsoleObject* output = new ConsoleObject(STDOUT_FILENO);
    static ConsoleObject* error = new ConsoleObject(STDERR_FILENO);
    if (which == STD_OUTPUT_HANDLE)
        return output;
    if (which == STD_ERROR_HANDLE)
        return error;
    return nullptr;
}

BOOL WriteConsoleA(HANDLE console, const void* buffer, DWORD length, DWORD* written, void* reserved)
{
    const auto* object = dynamic_cast<const ConsoleObject*>(console);
    // dynamic_cast rejects any handle that is not one of the two console objects.
    if (object == nullptr || reserved != nullptr || (buffer == nullptr && length != 0))
        return FALSE;
    const auto* bytes = static_cast<const char*>(buffer);
    DWORD done = 0;
    while (done < length) {
        const ssize_t count = write(object->fd, bytes + done, length - done);
        // A write interrupted by a signal is retried. A failure or a zero-byte write stops the
        // loop, leaving done short of length, so FALSE is returned with the partial count.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += static_cast<DWORD>(count);
    }
    if (written != nullptr)
        *written = done;
    return done == length ? TRUE : FALSE;
}
