// The object behind a HANDLE: a waitable signal state shared by events and threads.
#pragma once

#include "platform/win_types.h"

#include <atomic>

class HandleObject {
public:
    explicit HandleObject(bool manualReset, bool initialState)
        : manualReset(manualReset), signalled(initialState) {}
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;

    void signal();
    void reset();
    // Drops one owner (the handle, or a running thread); the last one deletes the object.
    void release();
    void addOwner() { owners.fetch_add(1, std::memory_order_relaxed); }
    // With the wait lock held (event.cpp): true when signalled; an auto-reset object is reset.
    bool takeSignal()
    {
        const bool was = signalled;
        if (!manualReset)
            signalled = false;
        return was;
    }

protected:
    virtual ~HandleObject() = default;

private:
    const bool manualReset;
    bool signalled;  // guarded by the one wait lock
    std::atomic<int> owners{1};
};
