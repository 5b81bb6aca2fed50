// The library's hex codec: bytes to lowercase hex text and back, into buffers the caller provides.
#pragma once

#include <cstdint>

class qlfHex {
public:
    // Decodes hex digits of either case, two to a byte (high half first). TAB, LF, CR and blank are
    // skipped; any other character ends the decoding; a single digit left at the end is dropped.
    // Returns the number of bytes written. Throws qlfRangeException when outSize < textLength / 2.
    static uint32_t toBytes(const char* text, uint32_t textLength, unsigned char* out, uint32_t outSize);

    // Writes 2 * length lowercase digits and a NUL.
    // Throws qlfRangeException when outSize cannot hold them.
    static void toHex(const unsigned char* data, uint32_t length, char* out, uint32_t outSize);
};
