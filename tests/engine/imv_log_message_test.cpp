/*
 * Checks how LogMessage turns an IMV's log request into a server log line, an optional hex dump
 * and bytes kept on the connection's record for that IMV. Each test calls LogMessage directly or
 * through Log, then reads the lines captured by folder and the record's bytes through StoredData.
 * Severity sets the line's level and format decides how the text is read. The connection and IMV
 * IDs decide whether data is stored. Invalid arguments are refused before anything is written, but
 * an unknown format is refused only after the data is stored.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/verimond_server_engine.h"
#include "foundation/server_log.h"
#include "platform/registry/registry.h"
#include "tests/engine/engine_fixture.h"

namespace {

constexpr uint32_t kNarrow = TNC_7351_LOG_FORMAT_NARROW;
constexpr uint32_t kUtf16 = TNC_7351_LOG_FORMAT_UTF16;
constexpr uint32_t kNoConnection = TNC_7351_LOG_NO_CONNECTION;

// IMV 0 "SampleImv" and IMV 1 "Other"; connection 1 names SampleImv only.
class ImvLogMessageTest : public EngineFixture {
protected:
    ImvLogMessageTest()
    {
        COxaImv* sample = AddImv("SampleImv");
        AddImv("Other");
        // The first connection gets ID 1, the ID the tests pass. So connection 2 is past the
        // table, and IMV ID 2 equals the count of IMVs, which is why those cases are refused.
        connection = AddConnection({sample});
    }

    // Always narrow text with source "SampleImv". The default severity 1 gives a level-0 line, and
    // with no data nothing is dumped or stored.
    uint32_t Log(uint32_t imvId, uint32_t connectionId, const char* message, const unsigned char* data = nullptr,
                 uint32_t dataLength = 0, uint32_t severity = 1)
    {
        return engine->LogMessage(imvId, connectionId, kNarrow, message, data, dataLength, "SampleImv", severity);
    }

    // Copies the bytes of the connection's only record, the one for SampleImv, while holding its
    // lock, so comparisons run on a snapshot.
    std::vector<unsigned char> StoredData()
    {
        CImvConnectionInfo& record = *connection->imvInfos[0];
        qlfCriticalSectionLock recordLock(record.lock);
        return std::vector<unsigned char>(record.logData.begin(), record.logData.end());
    }

    // Writes LogLevel under the server's registry key, then closes the log. The last test expects
    // the new level to apply to the very next LogMessage. If key creation fails, ASSERT_EQ returns
    // from this helper before the write.
    static void SetLogLevel(DWORD level)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(key, "LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        CloseLog();
    }

    qlfRefPtr<CTncConnection> connection;
};

TEST_F(ImvLogMessageTest, Line_NamesTheSourceAtTheLevelOfTheSeverity)
{
    struct Case {
        uint32_t format;
        const void* message;
        const char* source;
        uint32_t severity;
        LogLine line;
    };
    // Severity maps to level: 1 gives 0, 2 gives 3 and 3 gives 5, while 4 and the out-of-range 0
    // both give 8. A null or empty source leaves the brackets empty, and the text always ends with
    // a period, even when it is empty.
    const Case cases[] = {
        {kNarrow, "x", "SampleImv", 1, {0, "IMV Log Message [IMV: SampleImv] x."}},
        {kNarrow, "disk check failed", "SampleImv", 2, {3, "IMV Log Message [IMV: SampleImv] disk check failed."}},
        {kNarrow, "x", "SampleImv", 3, {5, "IMV Log Message [IMV: SampleImv] x."}},
        {kNarrow, "x", "SampleImv", 4, {8, "IMV Log Message [IMV: SampleImv] x."}},
        {kNarrow, "x", "SampleImv", 0, {8, "IMV Log Message [IMV: SampleImv] x."}},
        {kNarrow, "x", nullptr, 1, {0, "IMV Log Message [IMV: ] x."}},
        {kNarrow, "", "", 1, {0, "IMV Log Message [IMV: ] ."}},
        // The text is an argument, never a format.
        {kNarrow, "%s%n%x %%", "%s", 1, {0, "IMV Log Message [IMV: %s] %s%n%x %%."}},
        {kUtf16, u"wide text", "SampleImv", 1, {0, "IMV Log Message [IMV: SampleImv] wide text."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.message);
        const size_t before = folder.LogLines().size();
        EXPECT_EQ(engine->LogMessage(0, kNoConnection, c.format, c.message, nullptr, 0, c.source, c.severity),
                  TNC_RESULT_SUCCESS);
        const std::vector<LogLine> lines = folder.LogLines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), c.line);
    }
}

TEST_F(ImvLogMessageTest, Text_PassesTheAnsiCodePageAndKeepsTheLowByteOfEachUnit)
{
    struct Case {
        uint32_t format;
        const void* message;
        const char* source;
        std::string logged;  // the message text after "] "
    };
    // Each UTF-16 unit is cut to its low byte: U+00E9 logs as 0xE9 and U+20AC as 0xAC. U+4E00
    // yields 0x00, which ends the text after "ab". Narrow text first passes through the ANSI code
    // page, so a byte may change, as the second and third cases show.
    const Case cases[] = {
        {kNarrow, "caf\xE9", "SampleImv", "caf\xE9."},
        {kNarrow, "\x80 5", "SampleImv", "\xAC 5."},
        {kNarrow, "\x8D\x9F", "SampleImv", "\x8D\x78."},
        {kUtf16, u"caf\u00E9", "SampleImv", "caf\xE9."},
        {kUtf16, u"\u20AC", "SampleImv", "\xAC."},
        {kUtf16, u"ab\u4E00cd", "SampleImv", "ab."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        ASSERT_EQ(engine->LogMessage(0, kNoConnection, c.format, c.message, nullptr, 0, c.source, 1),
                  TNC_RESULT_SUCCESS);
        EXPECT_EQ(folder.LogLines().back().message, "IMV Log Message [IMV: SampleImv] " + c.logged);
    }
    // A source in the code page is converted the same way.
    ASSERT_EQ(engine->LogMessage(0, kNoConnection, kNarrow, "m", nullptr, 0, "Imv\x80", 1), TNC_RESULT_SUCCESS);
    EXPECT_EQ(folder.LogLines().back().message, "IMV Log Message [IMV: Imv\xAC] m.");
}

TEST_F(ImvLogMessageTest, Text_Utf16IsReadWhateverItsAlignment)
{
    // Offset 1 in a char16_t-aligned buffer puts the text at an odd address. The 16 bytes hold the
    // 8 of u"odd" with room to spare.
    alignas(char16_t) unsigned char bytes[16] = {};
    const char16_t kText[] = u"odd";
    std::memcpy(bytes + 1, kText, sizeof kText);
    ASSERT_EQ(engine->LogMessage(0, kNoConnection, kUtf16, bytes + 1, nullptr, 0, "SampleImv", 1),
              TNC_RESULT_SUCCESS);
    EXPECT_EQ(folder.LogLines().back().message, "IMV Log Message [IMV: SampleImv] odd.");
}

TEST_F(ImvLogMessageTest, Refusals_LogAndStoreNothing)
{
    const unsigned char data[4] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        uint32_t imvId;
        uint32_t connectionId;
        const char* message;
        const unsigned char* data;
        uint32_t dataLength;
    };
    // Every case carries data or a length, so the empty checks at the end show that refusal comes
    // before any storing.
    const Case cases[] = {
        {"null message", 0, 1, nullptr, data, 4},
        {"length without data", 0, 1, "m", nullptr, 5},
        {"length past the signed dump length", 0, 1, "m", data, 0x80000000u},
        {"connection past the table", 0, 2, "m", data, 4},
        {"IMV ID = number of IMVs", 2, 1, "m", data, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Log(c.imvId, c.connectionId, c.message, c.data, c.dataLength), TNC_RESULT_INVALID_PARAMETER);
    }
    ASSERT_EQ(engine->RemoveConnection(1), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Log(0, 1, "m", data, 4), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_TRUE(folder.LogLines().empty());
    EXPECT_TRUE(StoredData().empty());
}

TEST_F(ImvLogMessageTest, UnknownFormat_IsRefusedAfterTheDataIsStored)
{
    const unsigned char data[3] = {7, 8, 9};
    // Format 3 gets the same refusal, but its three bytes already reach the record. Storing
    // happens before the format check, so no line is written yet the data stays.
    EXPECT_EQ(engine->LogMessage(0, 1, 3, "m", data, 3, "SampleImv", 1), TNC_RESULT_INVALID_PARAMETER);
    EXPECT_TRUE(folder.LogLines().empty());
    EXPECT_EQ(StoredData(), (std::vector<unsigned char>{7, 8, 9}));
}

TEST_F(ImvLogMessageTest, Data_IsDumpedAtTheLineLevelAndStoredInCallOrder)
{
    std::vector<unsigned char> first(20), second(20);
    for (unsigned char i = 0; i < 20; ++i) {
        first[i] = i;
        second[i] = static_cast<unsigned char>('A' + i);
    }
    // Severity 2 puts the message line and its dump lines at level 3. Twenty bytes dump as two
    // lines at hex offsets 000 and 010, at most sixteen bytes each, with dots for unprintable
    // bytes. Two calls therefore give six lines, and the stored bytes are appended in call order.
    EXPECT_EQ(Log(0, 1, "first", first.data(), 20, 2), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Log(0, 1, "second", second.data(), 20, 2), TNC_RESULT_SUCCESS);

    const std::vector<LogLine> lines = folder.LogLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], (LogLine{3, "IMV Log Message [IMV: SampleImv] first."}));
    EXPECT_EQ(lines[1], (LogLine{3, "000: 00010203 04050607 08090a0b 0c0d0e0f |................|"}));
    EXPECT_EQ(lines[2].level, 3u);
    EXPECT_EQ(lines[2].message.substr(0, 14), "010: 10111213 ");
    EXPECT_EQ(lines[3], (LogLine{3, "IMV Log Message [IMV: SampleImv] second."}));
    EXPECT_EQ(lines[4].message.substr(0, 14), "000: 41424344 ");

    std::vector<unsigned char> both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(StoredData(), both);
}

TEST_F(ImvLogMessageTest, Connections_WithoutARecordOfTheImvStoreNothing)
{
    const unsigned char data[2] = {1, 2};
    // Each call writes its line and one dump line, six in all, but stores nothing. kNoConnection
    // and connection 0 have no record, and connection 1 has none for IMV 1.
    EXPECT_EQ(Log(0, kNoConnection, "none", data, 2), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Log(0, 0, "placeholder", data, 2), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Log(1, 1, "not named", data, 2), TNC_RESULT_SUCCESS);
    EXPECT_EQ(folder.LogLines().size(), 6u);
    EXPECT_TRUE(StoredData().empty());
}

TEST_F(ImvLogMessageTest, LevelAboveLogLevel_WritesNeitherLineNorDumpButStoresTheData)
{
    SetLogLevel(5);
    const unsigned char data[2] = {1, 2};
    // With LogLevel 5, severity 4 (level 8) writes neither line nor dump, while severity 3 (level
    // 5) passes. The data of both calls is still stored.
    EXPECT_EQ(Log(0, 1, "quiet", data, 2, 4), TNC_RESULT_SUCCESS);
    EXPECT_EQ(Log(0, 1, "loud", data, 2, 3), TNC_RESULT_SUCCESS);
    const std::vector<LogLine> lines = folder.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (LogLine{5, "IMV Log Message [IMV: SampleImv] loud."}));
    EXPECT_EQ(StoredData(), (std::vector<unsigned char>{1, 2, 1, 2}));
}

}  // namespace
