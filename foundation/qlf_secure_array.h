// Growable byte array for secrets: bytes that leave its use (a moved block, a cut tail, the freed
// block) are zeroed before the memory is reused or given back.
#pragma once

#include "foundation/qlf_array_imp.h"
#include "foundation/qlf_secure_zero.h"

template <typename T>
struct qlfWipedElements {
    static void added(T*, uint32_t) {}
    static void opened(T*, uint32_t) {}
    static void removed(T* elements, uint32_t count) { qlfSecureZero(elements, size_t{count} * sizeof(T)); }
    static void leftBehind(T* elements, uint32_t count) { removed(elements, count); }
};

template <typename T>
class qlfSecureArray : public qlfArrayImp<T, qlfWipedElements<T>> {};
