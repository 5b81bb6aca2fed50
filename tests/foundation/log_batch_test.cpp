// Lines held by a ScopedLogBatch: written with one append when the batch ends, each counted,
// filtered and rotated as if written alone then; lines at level 0 and 1 not held back; batches of
// many threads never mixed; the settings read with the log lock left.
#include "foundation/server_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "foundation/server_log_internal.h"
#include "foundation/server_log_settings.h"
#include "tests/foundation/server_log_fixture.h"

namespace {

using LogBatchTest = ServerLogTest;

std::vector<std::string> Prefixed(const std::vector<std::string>& messages)
{
    std::vector<std::string> lines;
    for (const std::string& message : messages)
        lines.push_back(prefix + message);
    return lines;
}

TEST_F(LogBatchTest, HeldLines_ReachTheFileWhenTheOutermostBatchEnds_LevelsZeroAndOneAtOnce)
{
    {
        ScopedLogBatch batch;
        WriteLog("TNCS", 5, "held one");
        WriteLog("TNCS", 8, "held two");
        EXPECT_TRUE(Lines(LogFileName).empty());
        WriteLog("TNCS", 1, "written at once");
        EXPECT_EQ(Lines(LogFileName), Prefixed({"5 held one", "8 held two", "1 written at once"}))
            << "with the lines held before it";
        WriteLog("TNCS", 10, "held three");
        {
            ScopedLogBatch inner;
            WriteLog("TNCS", 5, "in a nested batch");
        }
        WriteLog("TNCS", 0, "level 0 too");
        WriteLogHexDump("TNCS", 5, "AB", 2);
        EXPECT_EQ(Lines(LogFileName).size(), 6u) << "the dump still held";
    }
    EXPECT_EQ(Lines(LogFileName),
              Prefixed({"5 held one", "8 held two", "1 written at once", "10 held three", "5 in a nested batch",
                        "0 level 0 too", "5 000: 4142" + std::string(32, ' ') + "|AB" + std::string(14, ' ') + "|"}));
    EXPECT_EQ(Counted(), 9 + 9 + 16 + 11 + 18 + 12 + Lines(LogFileName).back().size() + 1);
}

TEST_F(LogBatchTest, HeldLinesPastTheLimit_RotateAtTheExactLineAndMeetTheLevelReadThen)
{
    SetDword("LogSize", 50000);
    SetDword("LogLevel", 9);
    const std::string message(100, 'm');
    for (int line = 0; line < 495; ++line)
        WriteLog("TNCS", 5, "%s", message.c_str());
    {
        ScopedLogBatch batch;
        WriteLog("TNCS", 5, "%s", message.c_str());
        WriteLog("TNCS", 8, "rotates");
        WriteLog("TNCS", 9, "above the level read at the rotation");
        SetDword("LogLevel", 8);
    }
    EXPECT_EQ(Lines(OldLogFileName).size(), 496u);
    EXPECT_EQ(Lines(LogFileName), Prefixed({"8 rotates"}));
    EXPECT_EQ(Counted(), 8u);
    EXPECT_EQ(GetLogStatus().maxLevel, 8u);
}

TEST_F(LogBatchTest, FailedFormattingInABatch_ClosesTheFileWhereItStands)
{
    {
        ScopedLogBatch batch;
        WriteLog("TNCS", 5, "before");
        // A wide character that the C locale cannot convert makes the formatting fail.
        WriteLog("TNCS", 5, "%ls", L"\u00e9");
        WriteLog("TNCS", 5, "after");
    }
    EXPECT_EQ(Lines(LogFileName), Prefixed({"5 before", "5 after"}));
    EXPECT_EQ(Counted(), std::filesystem::file_size(LogFileName) - std::strlen(prefix) - 2)
        << "reopened, counted from its size then and the message of the last line";
}

TEST_F(LogBatchTest, BatchLongerThanItsHold_IsWrittenInOrderWithAnEntryTooLongToHoldAlone)
{
    SetDword("LogSize", 10000000);
    const std::string message(100, 'x');
    // About 1.2 MB of lines, more than one hold takes; the dump's 12,500 lines (1.1 MB) are too
    // long to be held at all.
    const std::vector<unsigned char> bytes(200000, 'd');
    constexpr int lines = 9000;
    {
        ScopedLogBatch batch;
        for (int line = 0; line < lines; ++line)
            WriteLog("TNCS", 5, "%05d %s", line, message.c_str());
        WriteLogHexDump("TNCS", 5, bytes.data(), static_cast<int32_t>(bytes.size()));
        WriteLog("TNCS", 5, "last");
    }
    const std::vector<std::string> written = Lines(LogFileName);
    ASSERT_EQ(written.size(), lines + bytes.size() / 16 + 1);
    for (int line = 0; line < lines; ++line) {
        char expected[16];
        snprintf(expected, sizeof expected, "5 %05d ", line);
        ASSERT_EQ(written[line].substr(std::strlen(prefix), 8), expected) << line;
    }
    EXPECT_EQ(written[lines].substr(std::strlen(prefix), 8), "5 0000: ");
    EXPECT_EQ(written.back(), std::string(prefix) + "5 last");
    EXPECT_EQ(Counted(), std::filesystem::file_size(LogFileName) - (lines + 1) * std::strlen(prefix) - (lines + 1) * 2)
        << "lines count their message and newline, dump lines count whole";
}

TEST_F(LogBatchTest, ManyThreadsBatches_KeepTheirLinesTogetherAndTheRotationExact)
{
    SetDword("LogSize", 50000);
    constexpr int threads = 8;
    constexpr int batches = 20;
    constexpr int perBatch = 5;
    RunThreads(threads, [](int t) {
        for (int batch = 0; batch < batches; ++batch) {
            ScopedLogBatch held;
            for (int line = 0; line < perBatch; ++line)
                WriteLog("TNCS", 5, "%s", ThreadLine(t, batch * perBatch + line, 100).c_str());
        }
    });
    // Lines of 101 counted bytes: the 496th passes 50000, the 497th rotates, wherever the
    // batches begin and end.
    const std::vector<std::string> old = Lines(OldLogFileName);
    const std::vector<std::string> current = Lines(LogFileName);
    EXPECT_EQ(old.size(), 496u);
    EXPECT_EQ(current.size(), 800u - 496);
    EXPECT_EQ(Counted(), (800u - 496) * 101);

    // Every line whole and none lost, and each batch's lines in a row.
    std::vector<std::string> all = old;
    all.insert(all.end(), current.begin(), current.end());
    std::map<std::pair<int, int>, std::vector<size_t>> positions;
    for (size_t at = 0; at < all.size(); ++at) {
        int t = -1;
        int round = -1;
        ASSERT_EQ(sscanf(all[at].c_str() + std::strlen(prefix) + 2, "thread %d round %d", &t, &round), 2) << all[at];
        EXPECT_EQ(all[at], std::string(prefix) + "5 " + ThreadLine(t, round, 100));
        positions[{t, round / perBatch}].push_back(at);
    }
    ASSERT_EQ(positions.size(), static_cast<size_t>(threads * batches));
    for (const auto& [batch, at] : positions) {
        ASSERT_EQ(at.size(), static_cast<size_t>(perBatch));
        EXPECT_EQ(at.back(), at.front() + perBatch - 1) << "thread " << batch.first << " batch " << batch.second;
    }
}

// The test's settings reader: on its first call it asks for the log's status from another
// thread and notes whether that came back while the read went on.
std::atomic<int> statusAnswered{-1};

bool ReaderThatAsksForTheStatus(uint32_t& level, uint32_t& size)
{
    if (statusAnswered == -1) {
        auto status = std::async(std::launch::async, GetLogStatus);
        statusAnswered = status.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? 1 : 0;
    }
    return ReadLogSettings(level, size);
}

TEST_F(LogBatchTest, Settings_AreReadWithTheLogLockLeft)
{
    SetDword("LogSize", 50000);
    const std::string message(100, 'm');
    while (Counted() <= 50000)
        WriteLog("TNCS", 1, "%s", message.c_str());
    statusAnswered = -1;
    const LogSettingsReader previous = SetLogSettingsReader(ReaderThatAsksForTheStatus);
    WriteLog("TNCS", 1, "rotates");
    SetLogSettingsReader(previous);
    EXPECT_EQ(statusAnswered.load(), 1) << "another thread took the log lock during the read";
    EXPECT_EQ(Lines(LogFileName), Prefixed({"1 rotates"}));
}

}  // namespace
