/*
 * Tests the exception classes and their stack of records. A new exception holds record zero,
 * marked as never thrown, with its message. The throw macros fill record zero with the throwing
 * file and line, and each handle call adds a record and returns the class's default HRESULT.
 * ExpectRecord compares one record's file, line and message. Later tests check that handling past
 * level 4 overwrites the last record, that texts are cut to fixed lengths, and that a copy keeps
 * every record.
 */
#include "foundation/qlf_exception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kNeverThrown[] = "<exception was never thrown>";

void ExpectRecord(const qlfException& e, uint32_t index, const std::string& file, uint32_t line,
                  const std::string& message)
{
    const qlfExceptionContext& record = e.getRecord(index);
    EXPECT_EQ(record.file, file) << "record " << index;
    EXPECT_EQ(record.line, line) << "record " << index;
    EXPECT_EQ(record.message, message) << "record " << index;
}

TEST(qlfException, DefaultConstructionPreparesRecordZero)
{
    const qlfException e;
    EXPECT_STREQ(e.getTypeName(), "qlfException (more specific exception should be used)");
    EXPECT_EQ(e.getHResult(), E_FAIL);
    EXPECT_EQ(e.getLevel(), 0u);
    ExpectRecord(e, 0, kNeverThrown, 0, "");
    for (uint32_t i = 1; i < qlfException::kLevelCount; ++i)
        ExpectRecord(e, i, "", 0, "");
}

TEST(qlfException, MessageConstructorsNameTheirClassAndPrepareRecordZero)
{
    const qlfRunTimeException kRun("run");
    const qlfRangeException kRange("range");
    const qlfUnavailableResourceException kGate("gate");
    struct Case {
        const qlfException& exception;
        const char* typeName;
        const char* message;
        HRESULT defaultHResult;
    };
    const Case cases[] = {
        {kRun, "qlfRunTimeException", "run", E_FAIL},
        {kRange, "qlfRangeException", "range", E_INVALIDARG},
        {kGate, "qlfUnavailableResourceException", "gate", E_FAIL},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.exception.getTypeName(), c.typeName);
        EXPECT_EQ(c.exception.defaultHResult(), c.defaultHResult);
        // getHResult stays E_FAIL until the exception is handled. defaultHResult is what handling
        // will return, so a range exception reports E_INVALIDARG only through
        // QLF_HANDLE_EXCEPTION.
        EXPECT_EQ(c.exception.getHResult(), E_FAIL);
        EXPECT_EQ(c.exception.getLevel(), 0u);
        ExpectRecord(c.exception, 0, kNeverThrown, 0, c.message);
    }
}

TEST(qlfException, ThrownAndCaughtOnceHasTwoRecordsAndTheClassResult)
{
    uint32_t throwLine = 0;
    uint32_t catchLine = 0;
    HRESULT hr = S_OK;
    try {
        // __LINE__ + 1 names the next line, which is where the macro records the throw site.
        throwLine = __LINE__ + 1;
        QLF_THROW_RANGE("output buffer for hex to bytes conversion must be half the size of the input");
    } catch (qlfException& e) {
        // The handle macro records the line it is written on, so this matches its __LINE__.
        catchLine = __LINE__ + 1;
        hr = QLF_HANDLE_EXCEPTION(e);
        EXPECT_STREQ(e.getTypeName(), "qlfRangeException");
        EXPECT_EQ(e.getLevel(), 1u);
        ExpectRecord(e, 0, __FILE__, throwLine,
                     "output buffer for hex to bytes conversion must be half the size of the input");
        ExpectRecord(e, 1, __FILE__, catchLine, "Exception Handled");
    }
    EXPECT_EQ(hr, E_INVALIDARG);
}

TEST(qlfException, EachClassIsThrownAsItselfAndReportsItsResult)
{
    // Each branch tags the class it caught and appends the result that handling returned, so a
    // wrong class or a wrong HRESULT both show up in the compared text.
    auto caught = [](auto thrower) {
        try {
            thrower();
        } catch (qlfRangeException& e) {
            return std::string("range ") + std::to_string(QLF_HANDLE_EXCEPTION(e));
        } catch (qlfUnavailableResourceException& e) {
            return std::string("unavailable ") + std::to_string(QLF_HANDLE_EXCEPTION(e));
        } catch (qlfRunTimeException& e) {
            return std::string("run time ") + std::to_string(QLF_HANDLE_EXCEPTION(e));
        }
        return std::string("nothing");
    };
    EXPECT_EQ(caught([] { QLF_THROW_RANGE("r"); }), "range " + std::to_string(E_INVALIDARG));
    EXPECT_EQ(caught([] { QLF_THROW_UNAVAILABLE_RESOURCE("failed to create a gate/event"); }),
              "unavailable " + std::to_string(E_FAIL));
    EXPECT_EQ(caught([] { QLF_THROW_RUN_TIME("could not start service"); }),
              "run time " + std::to_string(E_FAIL));
}

// Handling at levels 1 to 4 fills one record each. The fifth and sixth handles leave the level at
// 4 and overwrite record 4 with the later site and an overflow message, while records 0 to 3 stay
// as they were.
TEST(qlfException, FifthCatchReusesTheLastRecordAndSaysSo)
{
    qlfRunTimeException e("deep");
    for (uint32_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(qlfHandleException(e, "site.cpp", i), E_FAIL);
        EXPECT_EQ(e.getLevel(), i);
        ExpectRecord(e, i, "site.cpp", i, "Exception Handled");
    }
    for (uint32_t line : {5u, 6u}) {
        qlfHandleException(e, "late.cpp", line);
        EXPECT_EQ(e.getLevel(), 4u);
        ExpectRecord(e, 4, "late.cpp", line, "!!! exception levels exceeded !!!");
    }
    ExpectRecord(e, 3, "site.cpp", 3, "Exception Handled");
    ExpectRecord(e, 0, kNeverThrown, 0, "deep");
}

TEST(qlfException, TextsAreCutToTheirFields)
{
    const std::string kPath(100, 'p');
    const std::string message(400, 'm');
    qlfRunTimeException e(message.c_str());
    e.setFile(kPath.c_str());
    // A 100-character path keeps its first 79 characters, and a 400-character message keeps its
    // first 319.
    ExpectRecord(e, 0, kPath.substr(0, 79), 0, message.substr(0, 319));

    // Setters given a record index, here 5 or 2, never raise the level. A null message leaves
    // record 2's message empty, and the later calls for record 2 set its file and line.
    e.setFile("ignored", 5);
    e.setLine(9, 5);
    e.setMessage(nullptr, 2);
    e.setFile("two", 2);
    e.setLine(22, 2);
    ExpectRecord(e, 2, "two", 22, "");
    EXPECT_EQ(e.getLevel(), 0u);
}

TEST(qlfException, CopyKeepsEveryField)
{
    qlfRangeException original("bad");
    original.setLine(27);
    qlfHandleException(original, "catch.cpp", 40);
    // The copy must carry the type name, the level, every record (including a line set directly on
    // record zero) and the default HRESULT.
    const qlfRangeException copy(original);
    EXPECT_STREQ(copy.getTypeName(), "qlfRangeException");
    EXPECT_EQ(copy.getLevel(), 1u);
    ExpectRecord(copy, 0, kNeverThrown, 27, "bad");
    ExpectRecord(copy, 1, "catch.cpp", 40, "Exception Handled");
    EXPECT_EQ(copy.defaultHResult(), E_INVALIDARG);
}

}  // namespace
