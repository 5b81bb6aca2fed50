#include "engine/windows1252.h"

namespace {

// Bytes 0x80 to 0x9F; every other byte is the code point of the same value.
constexpr char16_t kHighControls[32] = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178',
};

}  // namespace

char16_t Windows1252ToUtf16(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return kHighControls[byte - 0x80];
    return byte;
}

void AppendWindows1252Text(std::u16string& out, const char* text)
{
    if (text == nullptr)
        return;
    for (; *text != '\0'; ++text)
        out.push_back(Windows1252ToUtf16(static_cast<unsigned char>(*text)));
}
