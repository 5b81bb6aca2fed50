// AvpReader: a cursor that walks one AVP list element by element over bytes it does not own.
// To walk a container's children, set a new reader on the container's payload.
#pragma once

#include <cstddef>
#include <cstdint>

class AvpReader {
public:
    AvpReader(const unsigned char* data, size_t size) : data(data), size(size) {}

    // Describes the next element and gives true; false at the end of the list or at a
    // truncated or malformed element, which leaves the cursor where it was. Never reads
    // outside [data, data + size); the last element's padding may be missing.
    bool Next();

    // The element last read by a successful Next.
    const unsigned char* Element() const { return element; }
    uint32_t Code() const { return code; }
    uint32_t FlagsAndLength() const { return flagsAndLength; }
    unsigned char Flags() const { return static_cast<unsigned char>(flagsAndLength >> 24); }
    uint32_t Length() const { return length; }        // header and payload, without padding
    uint32_t Vendor() const { return vendor; }        // 0 without the vendor flag
    uint32_t HeaderLength() const { return headerLength; }  // 12 with a vendor number, else 8
    const unsigned char* Payload() const { return element + headerLength; }
    uint32_t PayloadLength() const { return length - headerLength; }

    // Where the next element begins, counted from the start of the list.
    size_t Offset() const { return offset; }

private:
    const unsigned char* data;
    size_t size;
    size_t offset = 0;
    const unsigned char* element = nullptr;
    uint32_t code = 0;
    uint32_t flagsAndLength = 0;
    uint32_t length = 0;
    uint32_t vendor = 0;
    uint32_t headerLength = 0;
};
