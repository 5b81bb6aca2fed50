// The two parts of a TNC_MessageType: the vendor ID in the upper 24 bits, the subtype in the
// low 8. Vendor ID 0xFFFFFF and subtype 0xFF are wildcards only in the types an IMV reports.
#pragma once

#include <cstdint>

constexpr uint32_t TncMessageVendorId(uint32_t messageType)
{
    return messageType >> 8;
}

constexpr uint32_t TncMessageSubtype(uint32_t messageType)
{
    return messageType & 0xFFu;
}
