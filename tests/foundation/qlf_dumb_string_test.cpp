#include "foundation/qlf_dumb_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qlfString = qlfDumbStringImp<char>;

void expectText(const qlfString& s, const std::string& text)
{
    EXPECT_EQ(s.getLength(), text.size());
    EXPECT_EQ(std::string(s.c_str(), s.getLength()), text);
    EXPECT_EQ(s.c_str()[s.getLength()], '\0');
}

TEST(qlfDumbString, EmptyFormsReadAsEmptyText)
{
    qlfString fresh;
    expectText(fresh, "");

    qlfString s;
    s = "abc";
    s = static_cast<const char*>(nullptr);
    expectText(s, "");
    s = "abc";
    s = "";
    expectText(s, "");
    s = "abc";
    s.assign("abc", 0);
    expectText(s, "");
    s = "abc";
    s.assign(nullptr, qlfString::nulTerminated);
    expectText(s, "");
    s.assign(nullptr, 5);
    expectText(s, "");
}

TEST(qlfDumbString, AssignCopiesCountedBytesOrMeasuresNulTerminatedText)
{
    struct Case {
        const char* bytes;
        uint32_t count;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", qlfString::nulTerminated, "abc"},
        {"abc\0def", qlfString::nulTerminated, "abc"},
        {"a\0b", 3, std::string("a\0b", 3)},
        {"abcdef", 2, "ab"},
    };
    for (const Case& c : cases) {
        qlfString s;
        s.assign(c.bytes, c.count);
        expectText(s, c.expected);
    }
}

TEST(qlfDumbString, CopiesOwnTheirText)
{
    qlfString original;
    original.assign("a\0b", 3);
    qlfString copy(original);
    original = "other";
    expectText(copy, std::string("a\0b", 3));

    qlfString assigned;
    assigned = copy;
    copy = "";
    expectText(assigned, std::string("a\0b", 3));

    qlfString emptyCopy{qlfString()};
    expectText(emptyCopy, "");
}

TEST(qlfDumbString, AssigningFromOwnTextKeepsTheText)
{
    qlfString s;
    s = "hello world";
    s = s;
    expectText(s, "hello world");
    s = s.c_str();
    expectText(s, "hello world");
    s.assign(s.c_str() + 6, 5);
    expectText(s, "world");
    s.assign(s.c_str() + 1, qlfString::nulTerminated);
    expectText(s, "orld");
}

}  // namespace
