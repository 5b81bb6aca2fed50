// Growable array of counted pointers to qlfRefCount objects. Every non-null slot below the size
// holds one reference owned by the array; null slots are allowed.
#pragma once

#include "foundation/qlf_array_imp.h"

#include <algorithm>

template <typename T>
struct qlfCountedElements {
    static void added(T** slots, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            if (slots[i] != nullptr)
                slots[i]->AddRef();
        }
    }
    static void opened(T** slots, uint32_t count) { std::fill_n(slots, count, nullptr); }
    static void removed(T** slots, uint32_t count) { releaseAll(slots, count); }
    // References move with the pointers.
    static void leftBehind(T**, uint32_t) {}

    static void releaseAll(T* const* slots, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            if (slots[i] != nullptr)
                slots[i]->Release();
        }
    }
};

template <typename T>
class qlfRefPtrArray : public qlfArrayImp<T*, qlfCountedElements<T>> {
public:
    // Releases each non-null pointer of count slots; the slots keep their values.
    static void releaseElements(T* const* slots, uint32_t count)
    {
        qlfCountedElements<T>::releaseAll(slots, count);
    }

    // Counts a reference to value and releases the one the slot held. Writing a slot through
    // operator[] instead hands a reference already counted to the array.
    void setAt(uint32_t index, T* value)
    {
        if (value != nullptr)
            value->AddRef();
        T* old = std::exchange(this->data[index], value);
        if (old != nullptr)
            old->Release();
    }
};
