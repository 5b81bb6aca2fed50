/*
 * Checks that StoreBigEndian32 writes a 32-bit value as four bytes, most significant first,
 * without touching any neighbouring byte, and that LoadBigEndian32 reads those bytes back to the
 * same value.
 */
#include "engine/big_endian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

struct Case {
    uint32_t value;
    std::array<unsigned char, 4> bytes;
};

TEST(BigEndian, StoresAndLoadsMostSignificantByteFirst)
{
    const Case kCases[] = {
        {0, {0x00, 0x00, 0x00, 0x00}},
        {7351, {0x00, 0x00, 0x1c, 0xb7}},
        {0x001cb701, {0x00, 0x1c, 0xb7, 0x01}},
        {0x80000000, {0x80, 0x00, 0x00, 0x00}},
        {0xc0ffffff, {0xc0, 0xff, 0xff, 0xff}},
        {0xffffffff, {0xff, 0xff, 0xff, 0xff}},
    };
    for (const Case& c : kCases) {
        // The 0xee bytes on either side of the four written bytes reveal any store outside them.
        std::array<unsigned char, 6> out = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
        StoreBigEndian32(out.data() + 1, c.value);
        EXPECT_EQ((std::array<unsigned char, 4>{out[1], out[2], out[3], out[4]}), c.bytes) << c.value;
        EXPECT_EQ(out[0], 0xee);
        EXPECT_EQ(out[5], 0xee);
        EXPECT_EQ(LoadBigEndian32(c.bytes.data()), c.value);
    }
}

}  // namespace
