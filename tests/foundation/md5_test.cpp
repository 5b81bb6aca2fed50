#include "foundation/qlf_md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Hex(const unsigned char* bytes, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

TEST(QlfMD5, MatchesTheReferenceVectors)
{
    const struct {
        const char* input;
        const char* digest;
    } kCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : kCases) {
        unsigned char digest[qlfMD5DigestLength];
        ASSERT_TRUE(qlfMD5(digest, c.input, static_cast<uint32_t>(std::strlen(c.input))));
        EXPECT_EQ(Hex(digest, sizeof digest), c.digest) << c.input;
    }
}

}  // namespace
