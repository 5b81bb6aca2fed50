#include "platform/thread.h"

#include "platform/handle_object.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace {

// Owned by its handle and by the running thread; the last of the two deletes it.
class ThreadObject : public HandleObject {
public:
    ThreadObject(LPTHREAD_START_ROUTINE routine, void* parameter)
        : HandleObject(true, false), routine(routine), parameter(parameter) {}

    static void* run(void* self)
    {
        auto* thread = static_cast<ThreadObject*>(self);
        thread->id.store(GetCurrentThreadId(), std::memory_order_release);
        thread->id.notify_all();
        thread->exitCode.store(thread->routine(thread->parameter), std::memory_order_release);
        thread->signal();
        thread->release();
        return nullptr;
    }

    const LPTHREAD_START_ROUTINE routine;
    void* const parameter;
    std::atomic<DWORD> id{0};
    std::atomic<DWORD> exitCode{STILL_ACTIVE};
};

}  // namespace

HANDLE CreateThread(void* attributes, size_t stackSize, LPTHREAD_START_ROUTINE routine, void* parameter,
                    DWORD flags, DWORD* threadId)
{
    if (attributes != nullptr || stackSize != 0 || flags != 0 || routine == nullptr)
        return nullptr;
    auto* thread = new (std::nothrow) ThreadObject(routine, parameter);
    if (thread == nullptr)
        return nullptr;

    thread->addOwner();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t native;
    const int failed = pthread_create(&native, &attr, &ThreadObject::run, thread);
    pthread_attr_destroy(&attr);
    if (failed != 0) {
        thread->release();
        thread->release();
        return nullptr;
    }
    if (threadId != nullptr) {
        thread->id.wait(0, std::memory_order_acquire);
        *threadId = thread->id.load(std::memory_order_acquire);
    }
    return thread;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    auto* object = dynamic_cast<ThreadObject*>(thread);
    if (object == nullptr || exitCode == nullptr)
        return FALSE;
    *exitCode = object->exitCode.load(std::memory_order_acquire);
    return TRUE;
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetCurrentThreadId()
{
    return static_cast<DWORD>(gettid());
}
