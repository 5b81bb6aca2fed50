/*
 * Implements AvpWriter's checked appends. Each write first asks MakeRoom, which refuses when the
 * output would pass the largest 4-aligned 32-bit size or the outermost open container would
 * outgrow the 24-bit length, and otherwise grows the buffer by doubling from 512 bytes.
 * OpenContainer writes a header with payload length 0 and pushes its start; CloseContainer pops
 * the innermost start and patches the length to span everything written since. Refuse sets the
 * overflow mark that only Reset clears.
 */
#include "engine/avp_writer.h"

#include "engine/avp_codes.h"
#include "engine/big_endian.h"

#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kInitialBufferSize = 512;
// Every write ends on a multiple of 4, so this is the largest output.
constexpr uint64_t kMaxOutput = std::numeric_limits<uint32_t>::max() & ~uint64_t{3};

uint32_t HeaderLength(unsigned char flags)
{
    return (flags & kAvpFlagVendor) ? kAvpVendorHeaderLength : kAvpHeaderLength;
}

}  // namespace

uint64_t AvpPaddedLength(uint64_t count)
{
    return (count + 3) & ~uint64_t{3};
}

bool AvpWriter::Refuse()
{
    overflowed = true;
    return false;
}

bool AvpWriter::MakeRoom(uint64_t count)
{
    // Summed in 64 bits so writePosition plus count cannot wrap.
    const uint64_t need = uint64_t{writePosition} + count;
    // The outermost open container starts first and so grows the longest.
    const bool fits = need <= kMaxOutput &&
                      (openContainerStarts.isEmpty() || need - openContainerStarts[0] <= kAvpMaxLength);
    if (!fits)
        return Refuse();
    if (buffer.getSize() < need) {
        // Example: a 300-byte buffer that needs 1500 grows to 512, 1024, then 2048. The 32-bit cap
        // never drops below need, which fits has already bounded by kMaxOutput.
        uint64_t grown = buffer.getSize() < kInitialBufferSize ? kInitialBufferSize : buffer.getSize();
        while (grown < need)
            grown *= 2;
        if (grown > std::numeric_limits<uint32_t>::max())
            grown = std::numeric_limits<uint32_t>::max();
        buffer.resizeAndFill(static_cast<uint32_t>(grown), 0);
    }
    return true;
}

bool AvpWriter::WriteHeader(uint32_t code, unsigned char flags, uint32_t vendor, size_t payloadLength)
{
    const uint32_t headerLength = HeaderLength(flags);
    // Checked before anything is added, so the subtraction cannot wrap: 8 or 12 is far below the
    // 24-bit maximum.
    if (payloadLength > kAvpMaxLength - headerLength)
        return Refuse();
    // Header and padded payload are reserved together, so a refusal comes before any byte is
    // stored.
    if (!MakeRoom(headerLength + AvpPaddedLength(payloadLength)))
        return false;
    unsigned char* header = buffer.getData() + writePosition;
    StoreBigEndian32(header, code);
    // The length field counts the header and the unpadded payload; padding is left out.
    StoreBigEndian32(header + 4, (uint32_t{flags} << 24) | (headerLength + static_cast<uint32_t>(payloadLength)));
    if (flags & kAvpFlagVendor)
        StoreBigEndian32(header + 8, vendor);
    writePosition += headerLength;
    return true;
}

bool AvpWriter::WriteAvp(uint32_t code, unsigned char flags, uint32_t vendor, const void* payload,
                         size_t payloadLength)
{
    // The header has made room for the payload, so the raw write cannot be refused after it.
    return WriteHeader(code, flags, vendor, payloadLength) && WriteRaw(payload, payloadLength);
}

bool AvpWriter::WriteRaw(const void* bytes, size_t count)
{
    // This early check keeps count + 3 inside AvpPaddedLength from wrapping for a count near the
    // top of the range.
    if (count > kMaxOutput)
        return Refuse();
    const uint64_t padded = AvpPaddedLength(count);
    if (!MakeRoom(padded))
        return false;
    unsigned char* destination = buffer.getData() + writePosition;
    if (count != 0)
        std::memcpy(destination, bytes, count);
    // Old bytes may remain after Reset, so the padding is always written.
    std::memset(destination + count, 0, padded - count);
    writePosition += static_cast<uint32_t>(padded);
    return true;
}

bool AvpWriter::OpenContainer(uint32_t code)
{
    const uint32_t start = writePosition;
    if (!WriteHeader(code, kAvpFlagsWritten, kAvpVendor, 0))
        return false;
    openContainerStarts.pushBack(start);
    return true;
}

void AvpWriter::CloseContainer()
{
    if (openContainerStarts.isEmpty())
        return;
    const uint32_t start = openContainerStarts[openContainerStarts.getSize() - 1];
    openContainerStarts.popBack();
    // Every write inside the container was checked against the 24-bit field.
    unsigned char* header = buffer.getData() + start;
    // The flags are read back from the stored header; the new length covers the container's
    // header, its children and their padding.
    const uint32_t flags = header[4];
    StoreBigEndian32(header + 4, (flags << 24) | (writePosition - start));
}

void AvpWriter::Reset()
{
    // The buffer keeps its size and old bytes, which later writes overwrite.
    writePosition = 0;
    openContainerStarts.clear();
    overflowed = false;
}
