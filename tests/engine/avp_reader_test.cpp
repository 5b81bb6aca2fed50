/*
 * Tests AvpReader, which walks a byte list of elements. Each element has a 4-byte code, a flags
 * byte, a 3-byte length, and a 4-byte vendor number when flag 0x80 is set. The length counts the
 * header but not the zero padding to a multiple of four. Next moves to the following element. It
 * returns false, leaving the current element and Offset as they were, when the remaining bytes are
 * too short or the length is impossible. Code, Flags, Length, Vendor, Payload and PayloadLength
 * describe the element Next last accepted. A container's payload is itself such a list, walked by
 * a second reader.
 */
#include "engine/avp_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// One element as Walk copies it out of the reader; the payload is copied into its own vector.
struct Element {
    uint32_t code;
    unsigned char flags;
    uint32_t length;
    uint32_t vendor;
    Bytes payload;
};

// Reads elements until Next fails. endOffset gets the offset past the last accepted element,
// padding included, which can exceed list.size() when the final padding is absent.
std::vector<Element> Walk(const Bytes& list, size_t* endOffset = nullptr)
{
    AvpReader reader(list.data(), list.size());
    std::vector<Element> out;
    while (reader.Next())
        out.push_back({reader.Code(), reader.Flags(), reader.Length(), reader.Vendor(),
                       Bytes(reader.Payload(), reader.Payload() + reader.PayloadLength())});
    if (endOffset)
        *endOffset = reader.Offset();
    return out;
}

TEST(AvpReader, ReadsElementWithVendorNumber)
{
    // An IMV ID element naming IMV 2: 16 bytes, no padding.
    const Bytes list = {0x00, 0x00, 0x0c, 0xf4, 0xc0, 0x00, 0x00, 0x10,
                        0x00, 0x00, 0x1c, 0xb7, 0x00, 0x00, 0x00, 0x02};
    AvpReader reader(list.data(), list.size());
    ASSERT_TRUE(reader.Next());
    // 0x0cf4 is 3316, flags 0xc0 include the vendor bit, 0x10 is length 16 and 0x1cb7 is 7351.
    // That gives a 12-byte header and a 4-byte payload with no padding.
    EXPECT_EQ(reader.Element(), list.data());
    EXPECT_EQ(reader.Code(), 3316u);
    EXPECT_EQ(reader.FlagsAndLength(), 0xc0000010u);
    EXPECT_EQ(reader.Length(), 16u);
    EXPECT_EQ(reader.Vendor(), 7351u);
    EXPECT_EQ(reader.HeaderLength(), 12u);
    EXPECT_EQ(reader.PayloadLength(), 4u);
    EXPECT_EQ(reader.Payload(), list.data() + 12);
    EXPECT_EQ(reader.Offset(), 16u);
    EXPECT_FALSE(reader.Next());
    // A failed Next at the end of the list leaves Offset where it was.
    EXPECT_EQ(reader.Offset(), 16u);
}

TEST(AvpReader, ReadsElementWithoutVendorNumberAndSkipsPadding)
{
    // code 7, flags 0x40, length 9 (one payload byte, three of padding), then code 8 with no payload.
    const Bytes list = {0x00, 0x00, 0x00, 0x07, 0x40, 0x00, 0x00, 0x09, 0xaa, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08};
    size_t end = 0;
    // The first length, 9, gives a 1-byte payload padded to 12 bytes, so the second element spans
    // 12 to 20. Flag 0x40 alone means no vendor number, so Vendor reads 0.
    const auto elements = Walk(list, &end);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].code, 7u);
    EXPECT_EQ(elements[0].flags, 0x40);
    EXPECT_EQ(elements[0].vendor, 0u);
    EXPECT_EQ(elements[0].payload, Bytes{0xaa});
    EXPECT_EQ(elements[1].code, 8u);
    EXPECT_EQ(elements[1].length, 8u);
    EXPECT_TRUE(elements[1].payload.empty());
    EXPECT_EQ(end, 20u);
}

TEST(AvpReader, ReadsFinalElementWhosePaddingIsMissing)
{
    // Length 0x0d is 13 and the list is 13 bytes, so the three padding bytes are absent. The
    // element is still accepted, and Offset rounds up to 16.
    const Bytes list = {0x00, 0x00, 0x0c, 0xf3, 0xc0, 0x00, 0x00, 0x0d,
                        0x00, 0x00, 0x1c, 0xb7, 0x61};
    size_t end = 0;
    const auto elements = Walk(list, &end);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].payload, Bytes{0x61});
    EXPECT_EQ(end, 16u);  // past the missing padding; the next Next is false
}

TEST(AvpReader, WalksContainerChildrenWithSecondReader)
{
    // A batch container holding one message of type 0x001cb701 with body "hi".
    const Bytes list = {0x00, 0x00, 0x0c, 0xe4, 0xc0, 0x00, 0x00, 0x20, 0x00, 0x00, 0x1c, 0xb7,
                        0x00, 0x00, 0x0c, 0xe7, 0xc0, 0x00, 0x00, 0x12, 0x00, 0x00, 0x1c, 0xb7,
                        0x00, 0x1c, 0xb7, 0x01, 0x68, 0x69, 0x00, 0x00};
    // The outer length 0x20 is 32, so its payload is the 20 bytes from offset 12. The inner length
    // 0x12 is 18: a 6-byte payload plus 2 padding bytes, which ends the inner list exactly at 20.
    AvpReader outer(list.data(), list.size());
    ASSERT_TRUE(outer.Next());
    EXPECT_EQ(outer.Code(), 3300u);
    AvpReader inner(outer.Payload(), outer.PayloadLength());
    ASSERT_TRUE(inner.Next());
    EXPECT_EQ(inner.Code(), 3303u);
    EXPECT_EQ(Bytes(inner.Payload(), inner.Payload() + inner.PayloadLength()),
              (Bytes{0x00, 0x1c, 0xb7, 0x01, 0x68, 0x69}));
    EXPECT_FALSE(inner.Next());
    EXPECT_FALSE(outer.Next());
}

// Each list holds one good 8-byte element, then a bad one: the walk yields the good
// element only and the offset stays at the bad one.
struct BadTail {
    const char* what;
    Bytes tail;
};

void PrintTo(const BadTail& row, std::ostream* out)
{
    *out << row.what;
}

class AvpReaderBadTail : public testing::TestWithParam<BadTail> {};

TEST_P(AvpReaderBadTail, StopsAtBadElementWithOffsetUnchanged)
{
    // A lone 8-byte element: code 1, no flags, length 8, empty payload.
    Bytes list = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08};
    const Bytes& tail = GetParam().tail;
    list.insert(list.end(), tail.begin(), tail.end());
    AvpReader reader(list.data(), list.size());
    ASSERT_TRUE(reader.Next());
    const unsigned char* good = reader.Element();
    // The failed Next must not move the reader off the good element: Element, Code and Offset keep
    // their values, and a second call fails the same way.
    EXPECT_FALSE(reader.Next());
    EXPECT_EQ(reader.Offset(), 8u);
    EXPECT_EQ(reader.Element(), good);
    EXPECT_EQ(reader.Code(), 1u);
    EXPECT_FALSE(reader.Next());
    EXPECT_EQ(reader.Offset(), 8u);
}

// Each tail claims more bytes than remain: a 7-byte header; length 10 with 9 bytes; the vendor
// flag with length 12 and 11 bytes; the largest 24-bit length with 12 bytes.
INSTANTIATE_TEST_SUITE_P(
    Truncated, AvpReaderBadTail,
    testing::Values(
        BadTail{"SevenByteHeader", {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}},
        BadTail{"LengthPastEnd", {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0a, 0x01}},
        BadTail{"VendorLengthPastEnd", {0x00, 0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x1c}},
        BadTail{"HugeLength", {0x00, 0x00, 0x00, 0x02, 0xc0, 0xff, 0xff, 0xff, 0x00, 0x00, 0x1c, 0xb7}}),
    [](const auto& info) { return info.param.what; });

// Each tail's length is shorter than its own header: under 8 without the vendor flag, under 12
// with it.
INSTANTIATE_TEST_SUITE_P(
    Malformed, AvpReaderBadTail,
    testing::Values(
        BadTail{"LengthFour", {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04}},
        BadTail{"LengthZero", {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
        BadTail{"LengthSevenNoVendor", {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x07}},
        BadTail{"VendorFlagLengthEleven",
                {0x00, 0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x1c, 0xb7}}),
    [](const auto& info) { return info.param.what; });

TEST(AvpReader, EmptyListHasNoElement)
{
    // A null pointer with size zero is read as an empty list.
    AvpReader reader(nullptr, 0);
    EXPECT_FALSE(reader.Next());
    EXPECT_EQ(reader.Offset(), 0u);
}

TEST(AvpReader, SevenByteListEndsAtOnce)
{
    // Fewer than 8 bytes can't hold a header, so no element is read.
    const Bytes list = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    EXPECT_TRUE(Walk(list).empty());
}

TEST(AvpReader, VendorFlagWithLengthTwelveIsEmptyPayload)
{
    // With the vendor flag, length 12 is exactly the header, giving an empty payload.
    const Bytes list = {0x00, 0x00, 0x0c, 0xfa, 0x80, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x1c, 0xb7};
    const auto elements = Walk(list);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].vendor, 7351u);
    EXPECT_TRUE(elements[0].payload.empty());
}

TEST(AvpReader, NeverReadsPastTheEndOfAnyPrefix)
{
    // Every prefix of a valid list, copied to its own exact-size heap block so that ASan
    // catches a read past its end; each prefix yields only the elements wholly inside it.
    const Bytes list = {0x00, 0x00, 0x0c, 0xf4, 0xc0, 0x00, 0x00, 0x10, 0x00, 0x00, 0x1c, 0xb7,
                        0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x0c, 0xfb, 0xc0, 0x00, 0x00, 0x0f,
                        0x00, 0x00, 0x1c, 0xb7, 0x61, 0x62, 0x63};
    for (size_t n = 0; n <= list.size(); ++n) {
        const Bytes prefix(list.begin(), list.begin() + n);
        // The first element ends at 16. The second, length 0x0f, ends at 31 with its padding
        // absent. So prefixes under 16 bytes yield none, 16 to 30 yield one, and 31 yields both.
        const size_t expected = n >= 31 ? 2 : n >= 16 ? 1 : 0;
        EXPECT_EQ(Walk(prefix).size(), expected) << "prefix of " << n << " bytes";
    }
}

}  // namespace
