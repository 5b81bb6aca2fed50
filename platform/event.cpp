// One process-wide lock and condition guard every signal state: a wait on several objects then
// needs no lock ordering, and SetEvent may be called from any thread.
#include "platform/event.h"

#include "platform/handle_object.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace {

// Never destroyed: threads still waiting at process exit must not meet a dead lock.
std::mutex& WaitLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::condition_variable& WaitChanged()
{
    static std::condition_variable* changed = new std::condition_variable;
    return *changed;
}

}  // namespace

void HandleObject::signal()
{
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        signalled = true;
    }
    WaitChanged().notify_all();
}

void HandleObject::reset()
{
    std::lock_guard<std::mutex> guard(WaitLock());
    signalled = false;
}

void HandleObject::release()
{
    if (owners.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name)
{
    if (attributes != nullptr || name != nullptr)
        return nullptr;
    return new (std::nothrow) HandleObject(manualReset != FALSE, initialState != FALSE);
}

BOOL SetEvent(HANDLE event)
{
    if (event == nullptr)
        return FALSE;
    event->signal();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    if (event == nullptr)
        return FALSE;
    event->reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll != FALSE)
        return WAIT_FAILED;
    for (DWORD i = 0; i < count; ++i) {
        if (handles[i] == nullptr)
            return WAIT_FAILED;
    }

    // Returns the index of the lowest signalled object, consuming an auto-reset signal, or count.
    auto takeSignalled = [&]() -> DWORD {
        for (DWORD i = 0; i < count; ++i) {
            if (handles[i]->takeSignal())
                return i;
        }
        return count;
    };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock<std::mutex> guard(WaitLock());
    for (;;) {
        const DWORD index = takeSignalled();
        if (index < count)
            return WAIT_OBJECT_0 + index;
        if (milliseconds == INFINITE) {
            WaitChanged().wait(guard);
        } else if (WaitChanged().wait_until(guard, deadline) == std::cv_status::timeout) {
            const DWORD last = takeSignalled();
            return last < count ? WAIT_OBJECT_0 + last : WAIT_TIMEOUT;
        }
    }
}

BOOL CloseHandle(HANDLE handle)
{
    if (handle == nullptr)
        return FALSE;
    handle->release();
    return TRUE;
}
