// Big-endian 32-bit values inside the AVP byte layouts.
#pragma once

#include <cstdint>

// The unsigned value of the four big-endian bytes at bytes.
inline uint32_t LoadBigEndian32(const unsigned char* bytes)
{
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

// Writes value as four big-endian bytes at destination.
inline void StoreBigEndian32(unsigned char* destination, uint32_t value)
{
    destination[0] = static_cast<unsigned char>(value >> 24);
    destination[1] = static_cast<unsigned char>(value >> 16);
    destination[2] = static_cast<unsigned char>(value >> 8);
    destination[3] = static_cast<unsigned char>(value);
}
