/*
 * Tests that the secure array wipes its bytes. Shrinking zeroes the cut tail in place, and free,
 * destruction, growth and self-assignment zero the old block before it is returned. The replaced
 * global new and delete route every release through InspectBeforeFree. That function copies the
 * watched block into the fixture's freed vector just before std::free, so the test sees what was
 * left in memory.
 */
#include "foundation/qlf_secure_array.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// This program replaces the global allocation functions so that a block can be inspected in the
// moment it is given back, while it is still valid memory.
namespace {

// One block is watched at a time. Clearing it after the copy stops a later block at the same
// address from overwriting the captured bytes.
const void* watchedBlock = nullptr;
size_t watchedLength = 0;
std::vector<unsigned char>* lastContents = nullptr;

void InspectBeforeFree(void* block)
{
    if (block != nullptr && block == watchedBlock) {
        watchedBlock = nullptr;
        const auto* bytes = static_cast<const unsigned char*>(block);
        lastContents->assign(bytes, bytes + watchedLength);
    }
}

}  // namespace

void* operator new(size_t size)
{
    // A request of size zero is given one byte, so a successful allocation is never null.
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* block) noexcept
{
    InspectBeforeFree(block);
    std::free(block);
}

// The sized and nothrow forms forward to the plain delete, so every release passes through the
// inspection.
void operator delete(void* block, size_t) noexcept
{
    operator delete(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    operator delete(block);
}

namespace {

class qlfSecureArrayTest : public ::testing::Test {
protected:
    // lastContents points at this test's freed vector only while the fixture lives; the inspection
    // writes through it whenever the watched block is freed.
    qlfSecureArrayTest() { lastContents = &freed; }
    ~qlfSecureArrayTest() override { lastContents = nullptr; }

    void watch(const qlfSecureArray<char>& secret, size_t length)
    {
        watchedBlock = secret.getData();
        watchedLength = length;
        freed.clear();
    }

    std::vector<unsigned char> freed;
};

TEST_F(qlfSecureArrayTest, ShrinkZeroesTheCutTail)
{
    qlfSecureArray<char> secret;
    secret.assign("0123456789", 10);
    secret.resize(2);
    ASSERT_EQ(secret.getSize(), 2u);
    EXPECT_EQ(std::memcmp(secret.getData(), "01", 2), 0);
    // Bytes 2 to 9 of the same block read zero after resize(2), so the tail is wiped, not just
    // left behind the new size.
    for (uint32_t i = 2; i < 10; ++i)
        EXPECT_EQ(secret.getData()[i], 0) << "byte " << i;
}

TEST_F(qlfSecureArrayTest, FreeZeroesTheBlockBeforeGivingItBack)
{
    qlfSecureArray<char> secret;
    secret.assign("password", 8);
    watch(secret, 8);
    secret.free();
    ASSERT_EQ(freed.size(), 8u);
    EXPECT_EQ(freed, std::vector<unsigned char>(8, 0));
    EXPECT_EQ(secret.getData(), nullptr);
}

TEST_F(qlfSecureArrayTest, DestructorZeroesTheBlock)
{
    {
        qlfSecureArray<char> secret;
        secret.assign("shh", 3);
        watch(secret, 3);
    }
    EXPECT_EQ(freed, std::vector<unsigned char>(3, 0));
}

TEST_F(qlfSecureArrayTest, GrowthZeroesTheOldBlockAfterCopying)
{
    qlfSecureArray<char> secret;
    secret.assign("abcd", 4);
    watch(secret, 4);
    // Growing from 4 to 5 bytes frees the watched block. That block is all zeros when freed, while
    // the block now held contains all five bytes.
    secret.append("e", 1);
    EXPECT_EQ(freed, std::vector<unsigned char>(4, 0));
    ASSERT_EQ(secret.getSize(), 5u);
    EXPECT_EQ(std::memcmp(secret.getData(), "abcde", 5), 0);
}

TEST_F(qlfSecureArrayTest, AssignFromOwnBytesWipesTheOldBlock)
{
    qlfSecureArray<char> secret;
    secret.assign("key:value", 9);
    watch(secret, 9);
    // The source lies inside the block being replaced: "value" starts 4 bytes in. The result must
    // still read "value", and all 9 old bytes must be zero when the block is freed.
    secret.assign(secret.getData() + 4, 5);
    EXPECT_EQ(freed, std::vector<unsigned char>(9, 0));
    EXPECT_EQ(std::memcmp(secret.getData(), "value", 5), 0);
}

}  // namespace
