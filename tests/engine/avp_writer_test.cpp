/*
 * Tests AvpWriter, which builds an element list in a growing buffer. WriteAvp writes a whole
 * element, while WriteHeader and WriteRaw write a header and payload bytes separately; each is
 * padded with zeros to a multiple of four. OpenContainer writes a header whose length
 * CloseContainer fills in once the children are written, and containers nest. Table rows compare
 * output with hex bytes. Other tests cover buffer growth, Reset, and refusal of any write that
 * would push an element or open container past the 24-bit length field; a refusal sets a mark that
 * Overflowed reports until Reset.
 */
#include "engine/avp_writer.h"

#include "engine/avp_codes.h"
#include "engine/avp_reader.h"
#include "engine/big_endian.h"
#include "tests/engine/avp_test_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>

namespace {

// The 4-byte payload of an IMV ID element naming IMV 2.
const Bytes kImvTwo = {0x00, 0x00, 0x00, 0x02};

// One table row: a test name, the writes to make, and the hex bytes they must produce.
struct Layout {
    const char* what;
    std::function<void(AvpWriter&)> write;
    const char* hex;
};

void PrintTo(const Layout& row, std::ostream* out)
{
    *out << row.what;
}

class AvpWriterLayout : public testing::TestWithParam<Layout> {};

TEST_P(AvpWriterLayout, WritesGoldenBytes)
{
    AvpWriter writer;
    GetParam().write(writer);
    EXPECT_EQ(Output(writer), FromHex(GetParam().hex));
    // Every row must leave no container open and no write refused.
    EXPECT_FALSE(writer.HasOpenContainer());
    EXPECT_FALSE(writer.Overflowed());
}

INSTANTIATE_TEST_SUITE_P(
    Elements, AvpWriterLayout,
    testing::Values(
        Layout{"ImvIdWithVendor",
               [](AvpWriter& w) { w.WriteAvp(kAvpCodeImvId, kAvpFlagsWritten, kAvpVendor, kImvTwo.data(), 4); },
               "00000cf4 c0000010 00001cb7 00000002"},
        Layout{"HeaderThenRawIsTheSameElement",
               [](AvpWriter& w) {
                   // A header followed by raw bytes of the announced length produces the same
                   // bytes as one WriteAvp.
                   w.WriteHeader(kAvpCodeImvId, kAvpFlagsWritten, kAvpVendor, 4);
                   w.WriteRaw(kImvTwo.data(), 4);
               },
               "00000cf4 c0000010 00001cb7 00000002"},
        Layout{"NoVendorNumber",
               [](AvpWriter& w) { w.WriteAvp(7, 0x40, 7351, "a", 1); },
               "00000007 40000009 61000000"},
        Layout{"PaddingOfOneAndFourBytePayloads",
               [](AvpWriter& w) {
                   // Length 0x0d is 13, and the 1-byte payload gets three zero padding bytes. The
                   // 4-byte payload that follows gets none.
                   w.WriteAvp(kAvpCodeReason, kAvpFlagsWritten, kAvpVendor, "a", 1);
                   w.WriteAvp(kAvpCodeReason, kAvpFlagsWritten, kAvpVendor, "wxyz", 4);
               },
               "00000cfb c000000d 00001cb7 61000000"
               "00000cfb c0000010 00001cb7 7778797a"},
        Layout{"EmptyPayload",
               [](AvpWriter& w) { w.WriteAvp(kAvpCodeReason, kAvpFlagsWritten, kAvpVendor, nullptr, 0); },
               "00000cfb c000000c 00001cb7"},
        Layout{"RawValueIsPadded",
               [](AvpWriter& w) { w.WriteRaw("abc", 3); },
               "61626300"}),
    [](const auto& info) { return info.param.what; });

INSTANTIATE_TEST_SUITE_P(
    Containers, AvpWriterLayout,
    testing::Values(
        Layout{"EmptyContainerIsBareHeader",
               [](AvpWriter& w) {
                   // A container with no children is just its header, length 12.
                   w.OpenContainer(kAvpCodePolicyMessages);
                   w.CloseContainer();
               },
               "00000cfa c000000c 00001cb7"},
        Layout{"NestedLengthsCountChildrenPadding",
               [](AvpWriter& w) {
                   // The inner rule is 12 header + 4 raw + 16 (the 15-byte reason padded) = 32
                   // (0x20). The outer container is 12 + 16 + 32 = 60 (0x3c). So a container
                   // counts its children's padding, while the reason's own length, 0x0f, does not.
                   w.OpenContainer(kAvpCodeImv);
                   w.WriteAvp(kAvpCodeImvId, kAvpFlagsWritten, kAvpVendor, kImvTwo.data(), 4);
                   w.OpenContainer(kAvpCodePolicyRule);
                   w.WriteRaw("\x00\x00\x00\x07", 4);
                   w.WriteAvp(kAvpCodeReason, kAvpFlagsWritten, kAvpVendor, "abc", 3);
                   w.CloseContainer();
                   w.CloseContainer();
               },
               "00000cf3 c000003c 00001cb7"
               "00000cf4 c0000010 00001cb7 00000002"
               "00000cf5 c0000020 00001cb7 00000007"
               "00000cfb c000000f 00001cb7 61626300"},
        Layout{"CloseWithNoOpenContainerDoesNothing",
               [](AvpWriter& w) {
                   // A close with no container open is ignored, both before the open and after the
                   // container is closed.
                   w.CloseContainer();
                   w.OpenContainer(kAvpCodeMessageBatch);
                   w.CloseContainer();
                   w.CloseContainer();
               },
               "00000ce4 c000000c 00001cb7"}),
    [](const auto& info) { return info.param.what; });

TEST(AvpWriter, NewWriterIsEmpty)
{
    AvpWriter writer;
    EXPECT_EQ(writer.WritePosition(), 0u);
    // No buffer is allocated before the first write.
    EXPECT_EQ(writer.BufferSize(), 0u);
    EXPECT_FALSE(writer.HasOpenContainer());
    EXPECT_FALSE(writer.Overflowed());
}

TEST(AvpWriter, ContainerStaysOpenUntilClosed)
{
    AvpWriter writer;
    writer.OpenContainer(kAvpCodeMessageBatch);
    EXPECT_TRUE(writer.HasOpenContainer());
    writer.WriteAvp(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, "\x00\x1c\xb7\x01", 4);
    writer.CloseContainer();
    EXPECT_FALSE(writer.HasOpenContainer());
    // The length field at byte 4 is 0x1c = 28: the 12-byte header plus the 16-byte child, filled
    // in at the close.
    EXPECT_EQ(LoadBigEndian32(writer.Data() + 4), 0xc000001cu);
}

TEST(AvpWriter, ResetKeepsBufferAndStillWritesZeroPadding)
{
    AvpWriter writer;
    const Bytes kOnes(40, 0xff);
    writer.OpenContainer(kAvpCodeMessageBatch);
    writer.WriteRaw(kOnes.data(), kOnes.size());
    // Reset rewinds the position and drops open containers but keeps the 512-byte buffer.
    writer.Reset();
    EXPECT_EQ(writer.WritePosition(), 0u);
    EXPECT_FALSE(writer.HasOpenContainer());
    EXPECT_EQ(writer.BufferSize(), 512u);

    // The buffer still holds 0xff bytes from before, so zeros in the padding show that the writer
    // writes padding explicitly.
    writer.WriteAvp(kAvpCodeReason, kAvpFlagsWritten, kAvpVendor, "a", 1);
    writer.WriteRaw("b", 1);
    EXPECT_EQ(Output(writer), FromHex("00000cfb c000000d 00001cb7 61000000 62000000"));
}

TEST(AvpWriter, BufferStartsAt512AndDoublesToTheNeed)
{
    AvpWriter writer;
    // The first write allocates 512 bytes.
    writer.WriteAvp(kAvpCodeImvId, kAvpFlagsWritten, kAvpVendor, kImvTwo.data(), 4);
    EXPECT_EQ(writer.BufferSize(), 512u);
    // 16 + 12 + 1,272 = 1,300, a multiple of four, so no padding. 512 doubles to 1,024 and then
    // 2,048, the first size that holds it.
    const Bytes kPayload(1300 - 16 - 12, 0x55);  // this element ends at byte 1,300
    writer.WriteAvp(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, kPayload.data(), kPayload.size());
    EXPECT_EQ(writer.WritePosition(), 1300u);
    EXPECT_EQ(writer.BufferSize(), 2048u);
}

// The 24-bit length field: an element, or a container still open, may reach 0xFFFFFF bytes
// and no more; a write past that is refused whole.
class AvpWriterLimit : public testing::Test {
protected:
    // 0xffffff = 16,777,215 minus the 12-byte header that carries a vendor number.
    static constexpr size_t kMaxPayload = kAvpMaxVendorPayload;  // 16,777,203
    Bytes big = Bytes(kMaxPayload + 1, 0x5a);
    AvpWriter writer;

    // A refused write returns false, sets the mark and changes no byte already written.
    void ExpectRefusedAndUnchanged(bool written, const Bytes& before)
    {
        EXPECT_FALSE(written);
        EXPECT_TRUE(writer.Overflowed());
        EXPECT_EQ(Output(writer), before);
    }
};

TEST_F(AvpWriterLimit, LargestElementFitsTheLengthField)
{
    ASSERT_TRUE(writer.WriteAvp(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, big.data(), kMaxPayload));
    EXPECT_FALSE(writer.Overflowed());
    // Length 0xffffff with flags 0xc0; the single padding byte brings the position to 0x1000000.
    EXPECT_EQ(LoadBigEndian32(writer.Data() + 4), 0xc0ffffffu);
    EXPECT_EQ(writer.WritePosition(), 0x1000000u);
    AvpReader reader(writer.Data(), writer.WritePosition());
    ASSERT_TRUE(reader.Next());
    EXPECT_EQ(reader.PayloadLength(), kMaxPayload);
}

TEST_F(AvpWriterLimit, ElementOneByteTooLongIsRefused)
{
    writer.WriteAvp(kAvpCodeImvId, kAvpFlagsWritten, kAvpVendor, kImvTwo.data(), 4);
    const Bytes before = Output(writer);
    ExpectRefusedAndUnchanged(
        writer.WriteAvp(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, big.data(), kMaxPayload + 1), before);
    // WriteHeader applies the same limit as WriteAvp before any payload exists.
    ExpectRefusedAndUnchanged(writer.WriteHeader(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, kMaxPayload + 1),
                              before);
    // Without a vendor number the header is 4 bytes shorter and the payload may be 4 longer.
    ExpectRefusedAndUnchanged(writer.WriteHeader(kAvpCodeMessage, 0x40, 0, kMaxPayload + 5), before);
    // 8 + 16,777,207 = 0xffffff exactly.
    EXPECT_TRUE(writer.WriteHeader(kAvpCodeMessage, 0x40, 0, kMaxPayload + 4));
}

TEST_F(AvpWriterLimit, LengthsAreNeverTruncatedTo32Bits)
{
    // Without a check these lengths would wrap to small values and write a short element.
    for (size_t length : {size_t{1} << 32 | 4, SIZE_MAX, SIZE_MAX - 11}) {
        // 2^32 | 4 would truncate to 4, and SIZE_MAX - 11 plus the 12-byte header wraps to 0. Each
        // must be refused and leave the buffer empty.
        ExpectRefusedAndUnchanged(writer.WriteHeader(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, length), {});
        ExpectRefusedAndUnchanged(writer.WriteRaw(nullptr, length), {});
    }
}

TEST_F(AvpWriterLimit, WriteThatWouldOverflowOpenContainerIsRefused)
{
    // Container header 12 + element 16,777,200 (with padding) = 16,777,212: fits.
    writer.OpenContainer(kAvpCodeMessageBatch);
    // A payload of 16,777,187 gives length 16,777,199, padded to 16,777,200. With the container
    // header that makes 16,777,212, leaving only 3 bytes before the limit.
    ASSERT_TRUE(writer.WriteAvp(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, big.data(), kMaxPayload - 16));
    const Bytes before = Output(writer);
    ExpectRefusedAndUnchanged(writer.WriteAvp(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, nullptr, 0), before);
    ExpectRefusedAndUnchanged(writer.WriteRaw("abcd", 4), before);
    // OpenContainer is refused too, since its 12-byte header would not fit.
    ExpectRefusedAndUnchanged(writer.OpenContainer(kAvpCodePolicyMessages), before);
    writer.CloseContainer();

    AvpReader reader(writer.Data(), writer.WritePosition());
    ASSERT_TRUE(reader.Next());
    EXPECT_EQ(reader.Code(), kAvpCodeMessageBatch);
    // The refused writes left the container length as the one accepted element made it.
    EXPECT_EQ(reader.Length(), 16777212u);
}

TEST_F(AvpWriterLimit, OutermostOpenContainerBoundsNestedWrites)
{
    writer.OpenContainer(kAvpCodeImv);
    // A payload of 16,777,163 pads to a 16,777,176-byte element. The outer container then holds
    // 16,777,188, or 16,777,200 with the rule's header.
    ASSERT_TRUE(writer.WriteAvp(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, big.data(), kMaxPayload - 40));
    writer.OpenContainer(kAvpCodePolicyRule);
    // The inner container would be only 36 bytes long, but the outer one would pass the limit.
    const Bytes before = Output(writer);
    // This 24-byte element would bring the outer container to 16,777,224, past 16,777,215.
    ExpectRefusedAndUnchanged(writer.WriteAvp(kAvpCodeReason, kAvpFlagsWritten, kAvpVendor, "0123456789ab", 12),
                              before);
    // A 12-byte empty element brings it to 16,777,212, which still fits.
    EXPECT_TRUE(writer.WriteAvp(kAvpCodeReason, kAvpFlagsWritten, kAvpVendor, nullptr, 0));
}

TEST_F(AvpWriterLimit, RefusedElementLeavesAnIntactListAndResetClearsTheMark)
{
    writer.OpenContainer(kAvpCodeMessageBatch);
    // big.size() is one byte over the largest payload.
    EXPECT_FALSE(writer.WriteAvp(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, big.data(), big.size()));
    EXPECT_TRUE(writer.WriteAvp(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, "\x00\x1c\xb7\x01", 4));
    writer.CloseContainer();
    // The mark stays set after later writes succeed, so it records that a write was dropped.
    EXPECT_TRUE(writer.Overflowed());
    // The list holds only the accepted message, and the container length 0x1c = 28 covers only
    // that element.
    EXPECT_EQ(Output(writer), FromHex("00000ce4 c000001c 00001cb7 00000ce7 c0000010 00001cb7 001cb701"));
    writer.Reset();
    EXPECT_FALSE(writer.Overflowed());
}

}  // namespace
