/*
 * Checks the char string class. Every empty form reads as an empty, NUL-terminated text, whether
 * it comes from the default, a null pointer, "", a zero count, or null with any count. assign
 * copies a counted number of bytes, embedded NULs included, or measures up to the first NUL when
 * given kNulTerminated. Copies keep their text when the source changes, and assigning from the
 * string's own buffer gives the right text.
 */
#include "foundation/qlf_dumb_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qlfString = qlfDumbStringImp<char>;

// Checks the length, the content (embedded NULs included) and that a NUL still follows the last
// character.
void ExpectText(const qlfString& s, const std::string& text)
{
    EXPECT_EQ(s.getLength(), text.size());
    EXPECT_EQ(std::string(s.c_str(), s.getLength()), text);
    EXPECT_EQ(s.c_str()[s.getLength()], '\0');
}

TEST(qlfDumbString, EmptyFormsReadAsEmptyText)
{
    qlfString fresh;
    ExpectText(fresh, "");

    qlfString s;
    s = "abc";
    s = static_cast<const char*>(nullptr);
    ExpectText(s, "");
    s = "abc";
    s = "";
    ExpectText(s, "");
    s = "abc";
    s.assign("abc", 0);
    ExpectText(s, "");
    s = "abc";
    s.assign(nullptr, qlfString::kNulTerminated);
    ExpectText(s, "");
    // A null pointer with a nonzero count also gives an empty string; nothing is read through it.
    s.assign(nullptr, 5);
    ExpectText(s, "");
}

TEST(qlfDumbString, AssignCopiesCountedBytesOrMeasuresNulTerminatedText)
{
    struct Case {
        const char* bytes;
        uint32_t count;
        std::string expected;
    };
    const Case kCases[] = {
        {"abc", qlfString::kNulTerminated, "abc"},
        {"abc\0def", qlfString::kNulTerminated, "abc"},
        {"a\0b", 3, std::string("a\0b", 3)},
        {"abcdef", 2, "ab"},
    };
    for (const Case& c : kCases) {
        qlfString s;
        s.assign(c.bytes, c.count);
        ExpectText(s, c.expected);
    }
}

TEST(qlfDumbString, CopiesOwnTheirText)
{
    qlfString original;
    original.assign("a\0b", 3);
    qlfString copy(original);
    original = "other";
    ExpectText(copy, std::string("a\0b", 3));

    qlfString assigned;
    assigned = copy;
    copy = "";
    ExpectText(assigned, std::string("a\0b", 3));

    qlfString emptyCopy{qlfString()};
    ExpectText(emptyCopy, "");
}

TEST(qlfDumbString, AssigningFromOwnTextKeepsTheText)
{
    qlfString s;
    s = "hello world";
    s = s;
    ExpectText(s, "hello world");
    s = s.c_str();
    ExpectText(s, "hello world");
    // The source lies inside the string's own buffer: "world" starts 6 bytes in and is 5 long, and
    // it must survive the reassignment. The next assign measures "orld" from one byte further in.
    s.assign(s.c_str() + 6, 5);
    ExpectText(s, "world");
    s.assign(s.c_str() + 1, qlfString::kNulTerminated);
    ExpectText(s, "orld");
}

}  // namespace
