// Growable array of plain values: bytes, characters, 32-bit numbers, flags.
#pragma once

#include "foundation/qlf_array_imp.h"

template <typename T>
class qlfArray : public qlfArrayImp<T, qlfPlainElements<T>> {
public:
    // Like resize; elements beyond the old size are set to fill.
    void resizeAndFill(uint32_t n, T fill)
        requires(sizeof(T) == 1)
    {
        const uint32_t old = this->size;
        this->resize(n);
        if (n > old)
            std::memset(this->data + old, fill, n - old);
    }
};
