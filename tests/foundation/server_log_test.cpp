/*
 * Tests the server log under the ServerLogTest fixture, which gives each test its own working
 * folder and registry store and fixes the clock, so every line starts with kPrefix and a level.
 * Lines come from WriteLog and WriteLogHexDump. GetLogStatus reports the counted bytes, size
 * limit, level limit and whether the file is open. The tests cover line layout, folding of line
 * breaks, hex dumps, the LogLevel and LogSize settings, rotation to kOldLogFileName, file mode,
 * failed formatting or writing, and whole lines under concurrent writers and closes.
 */
#include "foundation/server_log.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/server_log_internal.h"
#include "foundation/server_log_settings.h"
#include "tests/foundation/server_log_fixture.h"
#include "tests/foundation/temp_folder.h"

namespace {

TEST_F(ServerLogTest, Line_HasTheLocalTimeTagLevelAndMessage)
{
    // The fixed clock gives the date and time, followed by the tag, level 5, a space and the
    // formatted message.
    WriteLog("TNCS", 5, "IMV %d loaded from %s", 3, "/opt/imv.so");
    EXPECT_EQ(Log(), std::string(kPrefix) + "5 IMV 3 loaded from /opt/imv.so\n");
}

// '#' in the pattern stands for any digit.
bool MatchesLayout(const std::string& text, const std::string& pattern)
{
    // Equal length is checked first, so std::equal never reads past the end of the pattern.
    return text.size() == pattern.size() &&
           std::equal(text.begin(), text.end(), pattern.begin(),
                      [](char c, char p) { return p == '#' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : c == p; });
}

TEST_F(ServerLogTest, SystemClock_FillsTheSameLayout)
{
    // With the clock reset to the system's, only the shape of the timestamp can be checked.
    SetLogClock(nullptr);
    WriteLog("TNCS", 1, "now");
    EXPECT_TRUE(MatchesLayout(Log(), "####/##/## ##:##:## TNCS 1 now\n")) << Log();
}

TEST_F(ServerLogTest, Count_TakesTheMessageAndItsNewlineButNotThePrefix)
{
    WriteLog("TNCS", 1, "first");
    const uint32_t before = Counted();
    WriteLog("TNCS", 1, "%s", "twenty characters...");
    // "twenty characters..." has 20 characters, and the count grows by 21 with its newline. The
    // timestamp, tag and level are not counted.
    EXPECT_EQ(Counted() - before, 21u);
}

TEST_F(ServerLogTest, LineBreaksInTheMessage_BecomeOneLineWithAVisibleSeparator)
{
    const std::string kLongText(600, 'x');
    const struct {
        std::string message;
        std::string written;
    } cases[] = {
        {"handshake failed\nerror:0A000086", "handshake failed | error:0A000086"},
        {"first\r\nsecond", "first | second"},
        {"first\rsecond", "first | second"},
        {"a\n\r\nb\r\rc", "a |  | b |  | c"},
        {"trailing breaks are left out\r\n\n", "trailing breaks are left out"},
        {"\n", ""},
        {kLongText + "\n" + kLongText + "\r\n", kLongText + " | " + kLongText},
    };
    // Each \r\n, lone \r or lone \n becomes " | ", and trailing breaks are dropped. So "\n" alone
    // writes an empty message, and two 600-character parts give a 1203-character line.
    for (const auto& c : cases) {
        CloseLog();
        std::filesystem::remove(kLogFileName);
        WriteLog("TNCS", 3, "%s", c.message.c_str());
        EXPECT_EQ(Log(), std::string(kPrefix) + "3 " + c.written + "\n") << c.message;
        // The count is the message as written plus its newline, not the original length with its
        // breaks.
        EXPECT_EQ(Counted(), c.written.size() + 1) << "the message as written and its newline";
    }
}

struct DumpCase {
    std::vector<unsigned char> bytes;
    std::vector<std::string> lines;
};

// Bytes count up from 0 and wrap after 255.
std::vector<unsigned char> Sequence(size_t length)
{
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<unsigned char>(i);
    }
    return bytes;
}

TEST_F(ServerLogTest, HexDump_LinesOfSixteenBytesWithGroupedHexAndPrintableCharacters)
{
    // A line holds up to 16 bytes. It has a three-digit hex offset, four space-separated groups of
    // four bytes in hex, and padding to the full width of 36 characters; for example, three bytes
    // give 6 hex characters and 30 spaces. The bytes then appear between bars, with anything
    // outside 32 to 126 shown as ".".
    const DumpCase cases[] = {
        {{0, 1, 2}, {"000: 000102" + std::string(30, ' ') + "|..." + std::string(13, ' ') + "|"}},
        {{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'},
         {"000: 41424344 45464748 494a4b4c 4d4e4f50 |ABCDEFGHIJKLMNOP|"}},
        {Sequence(17),
         {"000: 00010203 04050607 08090a0b 0c0d0e0f |................|",
          "010: 10" + std::string(34, ' ') + "|." + std::string(15, ' ') + "|"}},
        {{31, 32, 126, 127, 0x80, 0xFF}, {"000: 1f207e7f 80ff" + std::string(23, ' ') + "|. ~..." + std::string(10, ' ') + "|"}},
        {{'a', '\r', '\n', 'b'}, {"000: 610d0a62" + std::string(28, ' ') + "|a..b" + std::string(12, ' ') + "|"}},
    };
    for (const DumpCase& c : cases) {
        CloseLog();
        std::filesystem::remove(kLogFileName);
        WriteLogHexDump("TNCS", 8, c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        std::vector<std::string> expected;
        for (const std::string& line : c.lines) {
            expected.push_back(std::string(kPrefix) + "8 " + line);
        }
        EXPECT_EQ(Lines(kLogFileName), expected);
        // Unlike WriteLog lines, dump lines count their prefix too, so the count equals the file
        // size.
        EXPECT_EQ(Counted(), Log().size()) << "dump lines count whole";
    }
}

TEST_F(ServerLogTest, HexDump_OffsetsTakeFourDigitsAbove4095Bytes)
{
    const struct {
        size_t length;
        const char* first;
        const char* last;
        size_t lines;
    } cases[] = {{4095, "000: ", "ff0: ", 256}, {4096, "0000: ", "0ff0: ", 256}, {4097, "0000: ", "1000: ", 257}};
    for (const auto& c : cases) {
        CloseLog();
        std::filesystem::remove(kLogFileName);
        const std::vector<unsigned char> bytes = Sequence(c.length);
        WriteLogHexDump("TNCS", 1, bytes.data(), static_cast<int32_t>(bytes.size()));
        const std::vector<std::string> lines = Lines(kLogFileName);
        ASSERT_EQ(lines.size(), c.lines) << c.length;
        // The + 2 skips the one-digit level and its space.
        EXPECT_EQ(lines.front().substr(std::strlen(kPrefix) + 2, std::strlen(c.first)), c.first);
        EXPECT_EQ(lines.back().substr(std::strlen(kPrefix) + 2, std::strlen(c.last)), c.last);
    }
}

TEST_F(ServerLogTest, HexDump_NothingForNoBytes)
{
    WriteLog("TNCS", 1, "start");
    const uint32_t before = Counted();
    const unsigned char kByte = 1;
    // A null buffer, a zero length and a negative length each write nothing and count nothing.
    WriteLogHexDump("TNCS", 1, nullptr, 4);
    WriteLogHexDump("TNCS", 1, &kByte, 0);
    WriteLogHexDump("TNCS", 1, &kByte, -1);
    EXPECT_EQ(Counted(), before);
    EXPECT_EQ(Lines(kLogFileName).size(), 1u);
}

// A registry value as a test sets it (type REG_NONE: left missing) and the setting it gives.
struct SettingCase {
    const char* what;
    DWORD type;
    DWORD value;
    uint32_t expected;
};

// Closing the log makes the next write reopen it and read the settings again. REG_NONE cases leave
// the value absent.
void Apply(const char* name, const SettingCase& c)
{
    CloseLog();
    if (c.type != REG_NONE) {
        SetValue(name, c.type, &c.value, sizeof c.value);
    }
}

TEST_F(ServerLogTest, LogLevel_FiltersLinesAboveItWithDefaultAndCap)
{
    // A missing or non-DWORD value gives 100, and values above 255 are capped at 255.
    const SettingCase cases[] = {
        {"missing", REG_NONE, 0, 100},
        {"0", REG_DWORD, 0, 0},
        {"7", REG_DWORD, 7, 7},
        {"300", REG_DWORD, 300, 255},
        {"not REG_DWORD", REG_BINARY, 3, 100},
    };
    for (const SettingCase& c : cases) {
        Apply("LogLevel", c);
        std::filesystem::remove(kLogFileName);
        // The line one level above the limit is dropped and the line at the limit is written; the
        // dump one level above is dropped too.
        WriteLog("TNCS", c.expected + 1, "above");
        WriteLog("TNCS", c.expected, "at");
        WriteLogHexDump("TNCS", c.expected + 1, "x", 1);
        EXPECT_EQ(GetLogStatus().maxLevel, c.expected) << c.what;
        EXPECT_EQ(Lines(kLogFileName), std::vector<std::string>{kPrefix + std::to_string(c.expected) + " at"}) << c.what;
    }
}

TEST_F(ServerLogTest, LogSize_ClampedToItsRangeWithMissingAsDefault)
{
    // 49999 is below the range and gets the default, not the minimum of 50000. 20000000 is capped
    // at 10000000, while 0xFFFFFFFF gives the default. A string value is ignored.
    const SettingCase cases[] = {
        {"missing", REG_NONE, 0, 1000000},
        {"49999", REG_DWORD, 49999, 1000000},
        {"50000", REG_DWORD, 50000, 50000},
        {"20000000", REG_DWORD, 20000000, 10000000},
        {"0xFFFFFFFF", REG_DWORD, 0xFFFFFFFF, 1000000},
        {"not REG_DWORD", REG_SZ, 0x00303030, 1000000},
    };
    for (const SettingCase& c : cases) {
        Apply("LogSize", c);
        WriteLog("TNCS", 1, "line");
        EXPECT_EQ(GetLogStatus().maxSize, c.expected) << c.what;
    }
}

TEST_F(ServerLogTest, LogSizeZero_CreatesNoFileUntilTheSettingChanges)
{
    // A LogSize of 0 drops every line, even at level 0, without opening a file.
    SetDword("LogSize", 0);
    WriteLog("TNCS", 0, "dropped");
    WriteLogHexDump("TNCS", 0, "x", 1);
    EXPECT_FALSE(std::filesystem::exists(kLogFileName));
    EXPECT_FALSE(GetLogStatus().open);

    // A new setting is read at the next write, and the file is then created.
    SetDword("LogSize", 50000);
    WriteLog("TNCS", 0, "kept");
    EXPECT_EQ(Lines(kLogFileName), std::vector<std::string>{std::string(kPrefix) + "0 kept"});
}

TEST_F(ServerLogTest, NewFile_IsReadableByOwnerAndGroupOnly)
{
    // Under umask 022, a file created with mode 0666 would be 0644. Getting 0640 shows the log
    // requests no access for others.
    const mode_t previous = umask(022);
    WriteLog("TNCS", 1, "line");
    umask(previous);
    struct stat status {};
    ASSERT_EQ(stat(kLogFileName, &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(ServerLogTest, Rotation_HappensAtTheLineAfterTheCountPassesTheLimit)
{
    SetDword("LogSize", 50000);
    const std::string message(100, 'm');
    // 495 lines of 101 counted bytes are 49995, within 50000. The 496th reaches 50096, and only
    // the next line rotates.
    for (int line = 0; line < 496; ++line) {
        WriteLog("TNCS", 1, "%s", message.c_str());
    }
    EXPECT_EQ(Counted(), 496u * 101) << "past the limit of 50000 only now";
    EXPECT_FALSE(std::filesystem::exists(kOldLogFileName));

    WriteLog("TNCS", 1, "after");
    EXPECT_EQ(Lines(kOldLogFileName).size(), 496u);
    EXPECT_EQ(Lines(kLogFileName), std::vector<std::string>{std::string(kPrefix) + "1 after"});
    // "after" is 5 characters plus its newline.
    EXPECT_EQ(Counted(), 6u);
}

TEST_F(ServerLogTest, FilteredLine_StillRotatesAFilePastItsLimitAndPicksUpTheNewLevel)
{
    SetDword("LogSize", 50000);
    SetDword("LogLevel", 5);
    const std::string message(100, 'm');
    for (int line = 0; line < 495; ++line) {
        WriteLog("TNCS", 1, "%s", message.c_str());
    }
    // A filtered line while the file is within the limit neither writes nor rotates.
    WriteLog("TNCS", 50, "filtered while in the limit");
    EXPECT_FALSE(std::filesystem::exists(kOldLogFileName));
    WriteLog("TNCS", 1, "%s", message.c_str());
    EXPECT_EQ(Counted(), 496u * 101);

    // The line at level 50 would be dropped under level 5. It rotates the full file and is then
    // written, because the rotation reads LogLevel again.
    SetDword("LogLevel", 50);
    WriteLog("TNCS", 50, "rotates, then is written at the re-read level");
    EXPECT_EQ(Lines(kOldLogFileName).size(), 496u);
    EXPECT_EQ(Lines(kLogFileName),
              std::vector<std::string>{std::string(kPrefix) + "50 rotates, then is written at the re-read level"});
}

TEST_F(ServerLogTest, Rotation_ReplacesAnOlderRotatedFile)
{
    SetDword("LogSize", 50000);
    // The current file already holds 60001 bytes, past the limit, so the first line rotates it
    // over the older file, whose size then matches.
    std::ofstream(kOldLogFileName) << "older\n";
    std::ofstream(kLogFileName) << std::string(60000, 'z') << '\n';
    WriteLog("TNCS", 1, "first");
    EXPECT_EQ(std::filesystem::file_size(kOldLogFileName), 60001u);
    EXPECT_EQ(Lines(kLogFileName), std::vector<std::string>{std::string(kPrefix) + "1 first"});
}

TEST_F(ServerLogTest, ReopenAfterClose_AppendsCountsFromTheFileSizeAndRereadsTheSettings)
{
    WriteLog("TNCS", 1, "before");
    CloseLog();
    SetDword("LogLevel", 0);
    // On reopening, the count starts from the file's size, and the filtered line adds nothing to
    // it.
    const uint32_t size = static_cast<uint32_t>(std::filesystem::file_size(kLogFileName));
    WriteLog("TNCS", 1, "filtered");
    EXPECT_EQ(Counted(), size);
    WriteLog("TNCS", 0, "after");
    EXPECT_EQ(Lines(kLogFileName),
              (std::vector<std::string>{std::string(kPrefix) + "1 before", std::string(kPrefix) + "0 after"}));
}

// The tests run as root, for whom permissions do not stop a rename; a non-empty folder named
// "vmd.log.old" makes both the delete and the rename fail for anyone.
TEST_F(ServerLogTest, RotationThatCannotMoveTheFile_WritesToItAndTriesOncePerLine)
{
    SetDword("LogSize", 50000);
    // A non-empty folder at the rotated file's name blocks both the delete and the rename.
    std::filesystem::create_directory(kOldLogFileName);
    std::ofstream(std::string(kOldLogFileName) + "/keep") << "x";
    std::ofstream(kLogFileName) << std::string(60000, 'z') << '\n';

    // Both lines go to the oversized file because the move fails. Once the folder is gone, the
    // next line moves the three lines away.
    WriteLog("TNCS", 1, "one");
    WriteLog("TNCS", 1, "two");
    std::vector<std::string> lines = Lines(kLogFileName);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], std::string(kPrefix) + "1 one");
    EXPECT_EQ(lines[2], std::string(kPrefix) + "1 two");

    std::filesystem::remove_all(kOldLogFileName);
    WriteLog("TNCS", 1, "three");
    EXPECT_EQ(Lines(kOldLogFileName).size(), 3u);
    EXPECT_EQ(Lines(kLogFileName), std::vector<std::string>{std::string(kPrefix) + "1 three"});
}

TEST_F(ServerLogTest, FailedFormatting_ClosesTheFileCountsNothingAndTheNextLineReopens)
{
    WriteLog("TNCS", 1, "good");
    const uint32_t before = Counted();
    // A wide character that the C locale cannot convert makes the formatting fail.
    WriteLog("TNCS", 1, "%ls", L"\u00e9");
    EXPECT_FALSE(GetLogStatus().open);
    EXPECT_EQ(Counted(), before);
    // The reopened file's size becomes the new count, and "again" adds 6.
    const auto sizeAtReopening = static_cast<uint32_t>(std::filesystem::file_size(kLogFileName));
    WriteLog("TNCS", 1, "again");
    EXPECT_TRUE(GetLogStatus().open);
    EXPECT_EQ(Counted(), sizeAtReopening + 6);
    EXPECT_EQ(Lines(kLogFileName),
              (std::vector<std::string>{std::string(kPrefix) + "1 good", std::string(kPrefix) + "1 again"}))
        << "the failed line leaves no prefix behind";
}

TEST_F(ServerLogTest, FailedWrite_ClosesTheFileAndCountsNothing)
{
    // Writes to /dev/full always fail, so the log opens through the link but cannot write.
    std::filesystem::create_symlink("/dev/full", kLogFileName);
    WriteLog("TNCS", 1, "lost");
    EXPECT_FALSE(GetLogStatus().open);
    EXPECT_EQ(Counted(), 0u);
    WriteLogHexDump("TNCS", 1, "abc", 3);
    EXPECT_FALSE(GetLogStatus().open);

    // Removing the link lets the next write create an ordinary file.
    std::filesystem::remove(kLogFileName);
    WriteLog("TNCS", 1, "kept");
    EXPECT_EQ(Lines(kLogFileName), std::vector<std::string>{std::string(kPrefix) + "1 kept"});
}

TEST_F(ServerLogTest, ManyThreads_NeverInterleaveWithinALine)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    const std::string kPadding(60, 'p');
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t, &kPadding] {
            // A 40-byte dump takes three lines, which must stay consecutive among other threads'
            // lines.
            const std::vector<unsigned char> bytes = Sequence(40);
            for (int round = 0; round < kRounds; ++round) {
                WriteLog("TNCS", 1, "thread %d round %d %s end", t, round, kPadding.c_str());
                if (round % 10 == 0) {
                    WriteLogHexDump("TNCS", 1, bytes.data(), static_cast<int32_t>(bytes.size()));
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // Every line whole and none lost: the file holds exactly the lines written, in some order.
    std::vector<std::string> expected;
    const std::vector<unsigned char> bytes = Sequence(40);
    std::vector<std::string> dump;
    // Builds the expected dump lines for offsets 0, 16 and 32; the last one covers 40 - 32 = 8
    // bytes.
    for (uint32_t offset = 0; offset < bytes.size(); offset += 16) {
        char text[kHexDumpLineCapacity];
        FormatHexDumpLine(text, bytes.data() + offset, std::min<uint32_t>(16, 40 - offset), offset, false);
        dump.push_back(std::string(kPrefix) + "1 " + text);
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int round = 0; round < kRounds; ++round) {
            expected.push_back(std::string(kPrefix) + "1 thread " + std::to_string(t) + " round " +
                               std::to_string(round) + " " + kPadding + " end");
            if (round % 10 == 0) {
                expected.insert(expected.end(), dump.begin(), dump.end());
            }
        }
    }
    std::vector<std::string> lines = Lines(kLogFileName);
    for (size_t i = 0; i < lines.size(); ++i) {
        // Wherever a dump's first line appears, its other lines must follow it directly.
        if (lines[i] == dump[0]) {
            ASSERT_LE(i + dump.size(), lines.size());
            EXPECT_TRUE(std::equal(dump.begin(), dump.end(), lines.begin() + static_cast<ptrdiff_t>(i)))
                << "a dump's lines stay together, line " << i;
        }
    }
    // Sorting both sides ignores the order across threads and checks only that every line is
    // present and whole.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

TEST_F(ServerLogTest, ManyThreads_RotateOnceAtTheExactCountAndLoseNoLine)
{
    SetDword("LogSize", 50000);
    constexpr int kThreads = 8;
    constexpr int kRounds = 100;
    RunThreads(kThreads, [](int t) {
        for (int round = 0; round < kRounds; ++round) {
            WriteLog("TNCS", 1, "%s", ThreadLine(t, round, 100).c_str());
        }
    });
    // 495 lines of 101 counted bytes stay within 50000; the 496th passes it, the 497th rotates.
    const std::vector<std::string> old = Lines(kOldLogFileName);
    const std::vector<std::string> current = Lines(kLogFileName);
    EXPECT_EQ(old.size(), 496u);
    EXPECT_EQ(current.size(), 800u - 496);
    EXPECT_EQ(Counted(), (800u - 496) * 101);
    // Each line is kPrefix, then "1 ", then the 101 counted bytes of message and newline.
    const size_t lineSize = std::strlen(kPrefix) + 2 + 101;
    EXPECT_EQ(std::filesystem::file_size(kOldLogFileName), 496 * lineSize);
    EXPECT_EQ(std::filesystem::file_size(kLogFileName), (800 - 496) * lineSize);

    std::vector<std::string> lines = old;
    lines.insert(lines.end(), current.begin(), current.end());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, SortedThreadLines(kThreads, kRounds, 100));
}

TEST_F(ServerLogTest, ManyThreads_EachLineIsInTheFileWhenItsCallReturns)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::atomic<int> missing{0};
    RunThreads(kThreads, [&missing](int t) {
        for (int round = 0; round < kRounds; ++round) {
            const std::string line = ThreadLine(t, round, 40);
            WriteLog("TNCS", 1, "%s", line.c_str());
            // Each thread reads the file right after its own call returns. Finding its line there
            // shows the write reached the file before returning.
            if (ReadFile(kLogFileName).find(line + "\n") == std::string::npos) {
                ++missing;
            }
        }
    });
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(Lines(kLogFileName).size(), static_cast<size_t>(kThreads * kRounds));
}

TEST_F(ServerLogTest, CloseWhileOtherThreadsWrite_KeepsEveryLineWhole)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 150;
    RunThreads(kThreads, [](int t) {
        for (int round = 0; round < kRounds; ++round) {
            // Thread 0 closes the log every fifth round while the other threads keep writing.
            if (t == 0 && round % 5 == 0) {
                CloseLog();
            }
            WriteLog("TNCS", 1, "%s", ThreadLine(t, round, 60).c_str());
        }
    });
    std::vector<std::string> lines = Lines(kLogFileName);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, SortedThreadLines(kThreads, kRounds, 60));
    CloseLog();
    const auto size = static_cast<uint32_t>(std::filesystem::file_size(kLogFileName));
    WriteLog("TNCS", 1, "last");
    // "last" is 4 characters plus its newline, counted on top of the file's size at reopening.
    EXPECT_EQ(Counted(), size + 5) << "reopened after the run, counting from the file's size";
}

TEST(ReadLogSettings, MissingProductKeyGivesFalseAndBothMissing)
{
    TempFolder folder;
    // This test does not use the fixture, so it points the registry variable at its own store.
    setenv("VERIMOND_REGISTRY", (folder / "registry.db").c_str(), 1);
    uint32_t level = 1;
    uint32_t size = 1;
    // With no product key the call returns false, and both outputs are set to kLogSettingMissing.
    EXPECT_FALSE(ReadLogSettings(level, size));
    EXPECT_EQ(level, kLogSettingMissing);
    EXPECT_EQ(size, kLogSettingMissing);
    unsetenv("VERIMOND_REGISTRY");
}

}  // namespace
