// Intrusive reference count: the base of every shared server object. The creator owns the first
// reference; the last Release deletes the object.
#pragma once

#include "platform/interlocked.h"

#include <cstdint>

class qlfRefCount {
public:
    qlfRefCount(const qlfRefCount&) = delete;
    qlfRefCount& operator=(const qlfRefCount&) = delete;

    // Both return the count after the change; Release returns 0 once it has deleted the object.
    virtual uint32_t AddRef() final { return InterlockedIncrement(&refCount); }
    virtual uint32_t Release() final
    {
        const uint32_t count = InterlockedDecrement(&refCount);
        if (count == 0)
            delete this;
        return count;
    }

protected:
    qlfRefCount() = default;
    virtual ~qlfRefCount() = default;

private:
    volatile uint32_t refCount = 1;
};
