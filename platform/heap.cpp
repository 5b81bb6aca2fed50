#include "platform/heap.h"

#include "platform/handle_object.h"

#include <cstdlib>

namespace {

// Only its address is used: the heap is not waitable and is never released.
class ProcessHeap final : public HandleObject {
public:
    ProcessHeap() : HandleObject(true, false) {}
};

HandleObject* TheProcessHeap()
{
    static ProcessHeap heap;
    return &heap;
}

}  // namespace

HANDLE GetProcessHeap()
{
    return TheProcessHeap();
}

void* HeapAlloc(HANDLE heap, DWORD flags, size_t bytes)
{
    if (heap != TheProcessHeap())
        return nullptr;
    const size_t size = bytes != 0 ? bytes : 1;
    return (flags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(1, size) : std::malloc(size);
}

BOOL HeapFree(HANDLE heap, DWORD, void* block)
{
    if (heap != TheProcessHeap())
        return FALSE;
    std::free(block);
    return TRUE;
}
