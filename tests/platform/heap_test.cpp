/*
 * Tests the process heap. GetProcessHeap returns one handle every time, HEAP_ZERO_MEMORY blocks
 * come back zeroed, freeing null succeeds, and a zero-byte request still yields a block. A null
 * heap handle is refused for both allocating and freeing.
 */
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(ProcessHeap, AllocatesZeroFilledBlocksAndRefusesOtherHeaps)
{
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(GetProcessHeap(), heap);

    auto* block = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 64));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + 64, [](unsigned char byte) { return byte == 0; }));
    EXPECT_TRUE(HeapFree(heap, 0, block));
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));

    void* other = HeapAlloc(heap, 0, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(HeapAlloc(nullptr, 0, 8), nullptr);
    EXPECT_FALSE(HeapFree(nullptr, 0, other));
    EXPECT_TRUE(HeapFree(heap, 0, other));
}

}  // namespace
