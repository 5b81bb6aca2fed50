// AvpWriter: builds one AVP list in a growing buffer: headers, elements with their payload,
// raw 4-byte values, and containers whose length is patched in place when they close.
//
// Lengths are checked, never wrapped. A write is refused whole (it returns false, writes
// nothing and leaves the output as it was) when the element, or any container still open,
// would outgrow the 24-bit length field, or the output would pass 32 bits. A refusal also
// marks the writer overflowed until Reset. So a caller that queues one element checks that
// element's result and goes on with an intact list, and a caller that builds a whole reply
// checks Overflowed() once before it uses the output: a true answer means something is missing.
#pragma once

#include "foundation/qlf_array.h"

#include <cstddef>
#include <cstdint>

// The count rounded up to the multiple of 4 that a payload of that many bytes takes.
uint64_t AvpPaddedLength(uint64_t count);

class AvpWriter {
public:
    AvpWriter() = default;
    AvpWriter(const AvpWriter&) = delete;
    AvpWriter& operator=(const AvpWriter&) = delete;

    // Writes a header (12 bytes when flags has the vendor bit, else 8) whose length counts
    // payloadLength; the caller writes the payload next with WriteRaw.
    bool WriteHeader(uint32_t code, unsigned char flags, uint32_t vendor, size_t payloadLength);

    // A header, the payload and zero padding up to a multiple of 4.
    bool WriteAvp(uint32_t code, unsigned char flags, uint32_t vendor, const void* payload, size_t payloadLength);

    // Copies count bytes and zero padding up to a multiple of 4.
    bool WriteRaw(const void* bytes, size_t count);

    // Writes a container header (flags 0xC0, vendor 7351) and keeps it open; the writes
    // that follow are its children until CloseContainer.
    bool OpenContainer(uint32_t code);

    // Sets the innermost open container's length to cover its children; nothing when none is open.
    void CloseContainer();

    // Empties the output and the open containers and clears the overflow mark; keeps the buffer.
    void Reset();

    // The output: the first WritePosition() bytes at Data().
    const unsigned char* Data() const { return buffer.getData(); }
    uint32_t WritePosition() const { return writePosition; }
    bool HasOpenContainer() const { return !openContainerStarts.isEmpty(); }
    bool Overflowed() const { return overflowed; }

    // The working area grown so far, at least WritePosition() bytes.
    uint32_t BufferSize() const { return buffer.getSize(); }

private:
    // Checks that count more bytes may follow writePosition and grows the buffer to hold them.
    bool MakeRoom(uint64_t count);
    // Marks the writer overflowed; gives false.
    bool Refuse();

    uint32_t writePosition = 0;
    qlfArray<unsigned char> buffer;
    qlfArray<uint32_t> openContainerStarts;  // start positions, innermost last
    bool overflowed = false;
};
