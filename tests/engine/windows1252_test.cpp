/*
 * Checks the CP1252 to UTF-16 mapping against glibc's iconv for every byte iconv defines, and
 * checks that the five undefined bytes map to controls of their own value. It also checks
 * appending a NUL-terminated CP1252 text to a UTF-16 string, and narrowing UTF-16 back to bytes.
 */
#include "engine/windows1252.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

#include "engine/narrow_wide_text.h"

namespace {

// The code point glibc gives for one byte of CP1252; 0 when it leaves the byte undefined.
char32_t IconvCodePoint(unsigned char byte)
{
    // Converts one byte to little-endian UTF-32 and assembles the four output bytes into a code
    // point; a byte iconv refuses gives 0, the same value byte 0 converts to.
    iconv_t converter = iconv_open("UTF-32LE", "CP1252");
    EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[4] = {};
    char* inPointer = in;
    char* outPointer = reinterpret_cast<char*>(out);
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    const size_t converted = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
    iconv_close(converter);
    if (converted == static_cast<size_t>(-1))
        return 0;
    return char32_t{out[0]} | char32_t{out[1]} << 8 | char32_t{out[2]} << 16 | char32_t{out[3]} << 24;
}

TEST(Windows1252Test, EveryDefinedByteMapsAsTheCodePageDefinesIt)
{
    // Starts at 1 because a result of 0 means undefined; byte 0 is checked on its own below.
    for (unsigned byte = 1; byte <= 0xFF; ++byte) {
        const char32_t expected = IconvCodePoint(static_cast<unsigned char>(byte));
        if (expected == 0)
            continue;
        EXPECT_EQ(static_cast<char32_t>(Windows1252ToUtf16(static_cast<unsigned char>(byte))), expected)
            << std::hex << byte;
    }
    EXPECT_EQ(Windows1252ToUtf16(0x80), u'\u20AC');
    EXPECT_EQ(Windows1252ToUtf16(0x9F), u'\u0178');
    EXPECT_EQ(Windows1252ToUtf16(0xE9), u'\u00E9');
    EXPECT_EQ(Windows1252ToUtf16(0x00), u'\0');
}

TEST(Windows1252Test, UndefinedBytesMapToTheControlOfTheSameValue)
{
    // These bytes have no CP1252 character, so each maps to the C1 control of the same value, for
    // example 0x81 to U+0081.
    for (unsigned char byte : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        EXPECT_EQ(Windows1252ToUtf16(byte), static_cast<char16_t>(byte)) << std::hex << unsigned{byte};
}

TEST(Windows1252Test, AppendConvertsUpToTheNulAndSkipsANullText)
{
    // Conversion stops at the NUL; nullptr and an empty text append nothing, and the "[" already
    // present is kept.
    std::u16string text = u"[";
    AppendWindows1252Text(text, "a\x80\xE9");
    AppendWindows1252Text(text, nullptr);
    AppendWindows1252Text(text, "");
    EXPECT_EQ(text, u"[a\u20AC\u00E9");
}

TEST(NarrowWideTextTest, KeepsTheLowByteOfEveryUnitAndTheCount)
{
    // Each UTF-16 unit keeps only its low byte, so U+20AC gives 0xAC and U+4E00 gives an embedded
    // 0 while the count stays 3; the result is NUL-terminated past its length.
    struct Case {
        std::u16string wide;
        std::string narrow;
    };
    const Case kCases[] = {
        {u"", ""},
        {u"plain", "plain"},
        {u"\u00E9\u00FF", "\xE9\xFF"},
        {u"\u20AC", "\xAC"},
        {u"a\u4E00b", std::string("a\0b", 3)},
    };
    for (const Case& c : kCases) {
        const qlfDumbStringImp<char> narrow = NarrowWideText(c.wide.data(), c.wide.size());
        EXPECT_EQ(std::string(narrow.c_str(), narrow.getLength()), c.narrow);
        EXPECT_EQ(narrow.c_str()[narrow.getLength()], '\0');
    }
}

}  // namespace
