// A qlfRefCount object that counts its deletions, and reads its reference count without changing it.
#pragma once

#include "foundation/qlf_ref_count.h"

struct CountedObject : qlfRefCount {
    explicit CountedObject(int& deletions) : deletions(deletions) {}
    ~CountedObject() override { ++deletions; }
    int& deletions;
};

inline uint32_t referencesOf(CountedObject* object)
{
    object->AddRef();
    return object->Release();
}
