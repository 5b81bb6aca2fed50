// Win32-shaped process heap: one heap, backed by the C allocator.
#pragma once

#include "platform/win_types.h"

#include <cstddef>

constexpr DWORD HEAP_ZERO_MEMORY = 0x8;

// The process heap; never closed.
HANDLE GetProcessHeap();
// Null when heap is not the process heap or memory is exhausted. HEAP_ZERO_MEMORY zero-fills.
void* HeapAlloc(HANDLE heap, DWORD flags, size_t bytes);
// A null block is freed successfully, as by the C allocator.
BOOL HeapFree(HANDLE heap, DWORD flags, void* block);
