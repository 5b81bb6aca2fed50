/*
 * Advances an AvpReader over one element: it checks that a whole header and the declared length
 * lie within the list, then records the element and moves offset past its padding to the next
 * 4-byte boundary.
 */
#include "engine/avp_reader.h"

#include "engine/avp_codes.h"
#include "engine/big_endian.h"

bool AvpReader::Next()
{
    // offset may stand up to 3 bytes past size when the last element's padding is missing.
    if (offset > size || size - offset < kAvpHeaderLength)
        return false;
    const unsigned char* start = data + offset;
    const uint32_t fields = LoadBigEndian32(start + 4);
    const uint32_t elementLength = fields & kAvpMaxLength;
    if (elementLength > size - offset)
        return false;
    const bool hasVendor = (fields >> 24) & kAvpFlagVendor;
    const uint32_t elementHeader = hasVendor ? kAvpVendorHeaderLength : kAvpHeaderLength;
    if (elementLength < elementHeader)
        return false;

    element = start;
    code = LoadBigEndian32(start);
    flagsAndLength = fields;
    length = elementLength;
    headerLength = elementHeader;
    vendor = hasVendor ? LoadBigEndian32(start + 8) : 0;
    // Example: a 13-byte element moves offset by 16.
    offset += (size_t{elementLength} + 3) & ~size_t{3};
    return true;
}
