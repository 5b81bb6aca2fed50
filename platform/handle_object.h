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

    // The signal state is guarded by the one wait lock (see event.cpp).
    const bool manualReset;
    bool signalled;

protected:
    virtual ~HandleObject() = default;

private:
    std::atomic<int> owners{1};
};
