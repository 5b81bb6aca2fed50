/*
 * Checks qlfHex in both directions: toBytes decodes text into a caller buffer, and toHex writes
 * lowercase text ending in a NUL. It also checks the qlfRangeException each throws when its output
 * buffer is too small. Decode runs every toBytes case with a guard byte past the buffer, and
 * ExpectRangeException checks the thrown record and its mapping to E_INVALIDARG.
 */
#include "foundation/qlf_hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/qlf_exception.h"

namespace {

using namespace std::string_literals;

std::vector<unsigned char> Decode(const std::string& text, uint32_t outSize)
{
    // The byte just past outSize holds 0xEE as a guard, so the next check catches any write beyond
    // the stated size.
    std::vector<unsigned char> out(outSize + 1, 0xEE);
    const uint32_t count = qlfHex::toBytes(text.data(), static_cast<uint32_t>(text.size()), out.data(), outSize);
    EXPECT_EQ(out[outSize], 0xEE) << "wrote past the buffer";
    // toBytes returns how many bytes it wrote, which is fewer than outSize when decoding stops
    // early.
    out.resize(count);
    return out;
}

struct DecodeCase {
    std::string text;
    std::vector<unsigned char> bytes;
};

TEST(QlfHex, ToBytes_DecodesEitherCaseSkipsBlanksAndStopsAtOtherCharacters)
{
    // Each case gets half its length, rounded down, as room. " 0\t1\r\n02 " is 9 characters, so 4
    // bytes, and decodes to 01 02. "010" gets 1 byte and its lone last digit is dropped. The
    // embedded NUL in the last case ends decoding like any other non-digit.
    const DecodeCase cases[] = {
        {"", {}},
        {"00ff7f", {0x00, 0xFF, 0x7F}},
        {"ABcdEf", {0xAB, 0xCD, 0xEF}},
        {" 0\t1\r\n02 ", {0x01, 0x02}},
        {"0102zz03", {0x01, 0x02}},
        {"01\v02", {0x01}},
        {"010", {0x01}},
        {"a", {}},
        {"0102\0" "03"s, {0x01, 0x02}},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(Decode(c.text, static_cast<uint32_t>(c.text.size() / 2)), c.bytes) << '"' << c.text << '"';
    }
}

TEST(QlfHex, ToBytes_OddLengthFitsHalfTheTextRoundedDown)
{
    EXPECT_NO_THROW(EXPECT_EQ(Decode("0a0b0", 2), (std::vector<unsigned char>{0x0A, 0x0B})));
    EXPECT_NO_THROW(EXPECT_EQ(Decode("0", 0), std::vector<unsigned char>{}));
}

TEST(QlfHex, ToHex_WritesLowercaseDigitsAndNul)
{
    const unsigned char bytes[] = {0x00, 0x01, 0xAB, 0xFF, 0x5C};
    char out[11];
    // Filling with 'x' first means the STREQ below passes only if toHex wrote the NUL itself.
    std::memset(out, 'x', sizeof out);
    qlfHex::toHex(bytes, sizeof bytes, out, sizeof out);
    EXPECT_STREQ(out, "0001abff5c");

    char empty = 'x';
    qlfHex::toHex(bytes, 0, &empty, 1);
    EXPECT_EQ(empty, '\0');
}

void ExpectRangeException(void (*call)(), const char* message)
{
    try {
        call();
        ADD_FAILURE() << "no exception for: " << message;
    } catch (qlfRangeException& exception) {
        EXPECT_STREQ(exception.getTypeName(), "qlfRangeException");
        EXPECT_STREQ(exception.getRecord(0).message, message);
        EXPECT_NE(std::strstr(exception.getRecord(0).file, "qlf_hex"), nullptr) << exception.getRecord(0).file;
        EXPECT_GT(exception.getRecord(0).line, 0u);
        EXPECT_EQ(QLF_HANDLE_EXCEPTION(exception), E_INVALIDARG);
    }
}

TEST(QlfHex, TooSmallBuffers_ThrowRangeExceptionsWithTheirMessages)
{
    ExpectRangeException(
        [] {
            unsigned char out[1];
            // Six hex characters need 3 bytes, but only 2 are offered.
            qlfHex::toBytes("000102", 6, out, 2);
        },
        "output buffer for hex to bytes conversion must be half the size of the input");
    ExpectRangeException(
        [] {
            const unsigned char kNone = 0;
            qlfHex::toHex(&kNone, 0, nullptr, 0);
        },
        "output buffer for zero length hex string must have room for zero termination");
    ExpectRangeException(
        [] {
            const unsigned char bytes[2] = {1, 2};
            char out[4];
            // Two bytes need 2 * 2 + 1 = 5 characters, one more than given.
            qlfHex::toHex(bytes, 2, out, 4);
        },
        "output buffer hex string must be at least twice input length plus one for zero termination");
}

}  // namespace
