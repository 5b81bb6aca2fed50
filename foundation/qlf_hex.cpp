#include "foundation/qlf_hex.h"

#include <array>

#include "foundation/qlf_exception.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

constexpr signed char kSkipped = -1;
constexpr signed char kStop = -2;

// Value of each character in hex text: 0 to 15 for a digit, skipped or stop otherwise.
constexpr std::array<signed char, 256> kDecodeTable = [] {
    std::array<signed char, 256> table{};
    table.fill(kStop);
    for (int digit = 0; digit < 10; ++digit) {
        table['0' + digit] = static_cast<signed char>(digit);
    }
    for (int digit = 0; digit < 6; ++digit) {
        table['a' + digit] = static_cast<signed char>(10 + digit);
        table['A' + digit] = static_cast<signed char>(10 + digit);
    }
    for (char blank : {'\t', '\n', '\r', ' '}) {
        table[static_cast<unsigned char>(blank)] = kSkipped;
    }
    return table;
}();

}  // namespace

uint32_t qlfHex::toBytes(const char* text, uint32_t textLength, unsigned char* out, uint32_t outSize)
{
    // Every byte takes two characters, so half the text always suffices, also for an odd length.
    if (outSize < textLength / 2) {
        QLF_THROW_RANGE("output buffer for hex to bytes conversion must be half the size of the input");
    }
    uint32_t written = 0;
    int high = -1;
    for (uint32_t i = 0; i < textLength; ++i) {
        const signed char value = kDecodeTable[static_cast<unsigned char>(text[i])];
        if (value == kSkipped) {
            continue;
        }
        if (value == kStop) {
            break;
        }
        if (high < 0) {
            high = value;
        } else {
            out[written++] = static_cast<unsigned char>(high << 4 | value);
            high = -1;
        }
    }
    return written;
}

void qlfHex::toHex(const unsigned char* data, uint32_t length, char* out, uint32_t outSize)
{
    if (length == 0 && outSize < 1) {
        QLF_THROW_RANGE("output buffer for zero length hex string must have room for zero termination");
    }
    if (uint64_t{outSize} <= uint64_t{length} * 2) {
        QLF_THROW_RANGE(
            "output buffer hex string must be at least twice input length plus one for zero termination");
    }
    for (uint32_t i = 0; i < length; ++i) {
        *out++ = kHexDigits[data[i] >> 4];
        *out++ = kHexDigits[data[i] & 0x0F];
    }
    *out = '\0';
}
