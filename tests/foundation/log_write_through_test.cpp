// Each line's time is read as it goes to the file, so the times in the file never run backwards,
// whatever the threads; the settings are read with the log lock held, so a close that comes
// during the read takes effect after it; a rotation leaves nothing of the replaced file behind;
// the message formatter writes what vsnprintf writes.
#include "foundation/server_log.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "foundation/server_log_internal.h"
#include "foundation/server_log_settings.h"
#include "tests/foundation/server_log_fixture.h"

namespace {

using LogWriteThroughTest = ServerLogTest;

// A clock one second later at every reading, from 2009/03/07 00:00:00 on.
std::atomic<int> clockReadings{0};

void OneSecondPerReading(struct tm* localTime)
{
    const time_t at = 1236384000 + clockReadings++;
    gmtime_r(&at, localTime);
}

// The "yyyy/mm/dd hh:mm:ss" of each line.
std::vector<std::string> TimesOf(const std::vector<std::string>& lines)
{
    std::vector<std::string> times;
    for (const std::string& line : lines)
        times.push_back(line.substr(0, 19));
    return times;
}

// How many lines stand below a line with a later time.
size_t Inversions(const std::vector<std::string>& times)
{
    size_t inversions = 0;
    for (size_t at = 1; at < times.size(); ++at) {
        if (times[at] < times[at - 1])
            ++inversions;
    }
    return inversions;
}

TEST_F(LogWriteThroughTest, ManyThreads_TimesRunInTheOrderOfTheFile)
{
    SetDword("LogSize", 10000000);
    clockReadings = 0;
    SetLogClock(OneSecondPerReading);
    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    RunThreads(kThreads, [](int t) {
        for (int round = 0; round < kRounds; ++round) {
            WriteLog("TNCS", 1, "%s", ThreadLine(t, round, 40).c_str());
            if (round % 50 == 0)
                WriteLogHexDump("TNCS", 1, "dumped bytes, two lines", 23);
        }
    });
    const std::vector<std::string> lines = Lines(kLogFileName);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRounds + kThreads * (kRounds / 50) * 2));
    EXPECT_EQ(Inversions(TimesOf(lines)), 0u);
}

TEST_F(LogWriteThroughTest, ManyThreadsOnTheSystemClock_TimesNeverRunBackwardsAcrossSeconds)
{
    SetDword("LogSize", 10000000);
    SetLogClock(nullptr);
    // Long enough for the lines to cross at least two second boundaries.
    const time_t end = time(nullptr) + 3;
    RunThreads(8, [end](int t) {
        for (int round = 0; time(nullptr) < end; ++round)
            WriteLog("TNCS", 1, "thread %d round %d", t, round);
    });
    const std::vector<std::string> times = TimesOf(Lines(kLogFileName));
    ASSERT_FALSE(times.empty());
    EXPECT_GT(times.back(), times.front());
    EXPECT_EQ(Inversions(times), 0u);
}

// The watcher's reaction to a changed product key, coming while the settings are being read: the
// new LogLevel is stored and CloseLog called from another thread. The reader gives the values it
// read before; it waits a little for the close, which cannot come while the log lock is held.
std::atomic<bool> closeDuringRead{false};
std::future<void> watcherClose;

bool ReaderThatSeesTheKeyChange(uint32_t& level, uint32_t& size)
{
    const bool read = ReadLogSettings(level, size);
    if (closeDuringRead.exchange(false)) {
        SetDword("LogLevel", 8);
        watcherClose = std::async(std::launch::async, CloseLog);
        watcherClose.wait_for(std::chrono::milliseconds(200));
    }
    return read;
}

TEST_F(LogWriteThroughTest, CloseDuringTheSettingsRead_TakesEffectAfterIt_SoTheNextLineMeetsTheNewLevel)
{
    SetDword("LogLevel", 5);
    const LogSettingsReader previous = SetLogSettingsReader(ReaderThatSeesTheKeyChange);
    closeDuringRead = true;
    WriteLog("TNCS", 1, "opens with level 5");
    watcherClose.get();
    WriteLog("TNCS", 8, "written at the new level");
    SetLogSettingsReader(previous);
    EXPECT_EQ(Lines(kLogFileName), (std::vector<std::string>{std::string(kPrefix) + "1 opens with level 5",
                                                            std::string(kPrefix) + "8 written at the new level"}));
    EXPECT_EQ(GetLogStatus().maxLevel, 8u);
}

// Descriptors of this process still open on a file that has been deleted.
size_t OpenDeletedFiles()
{
    size_t deleted = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        char target[PATH_MAX];
        const ssize_t length = readlink(entry.path().c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<size_t>(length)).find(" (deleted)") != std::string::npos)
            ++deleted;
    }
    return deleted;
}

TEST_F(LogWriteThroughTest, Rotation_FreesTheReplacedFileByTheTimeTheCallReturns)
{
    SetDword("LogSize", 50000);
    std::ofstream(kOldLogFileName) << std::string(70000, 'o') << '\n';
    std::ofstream(kLogFileName) << std::string(60000, 'z') << '\n';
    const size_t before = OpenDeletedFiles();
    WriteLog("TNCS", 1, "first");
    EXPECT_EQ(OpenDeletedFiles(), before);
    EXPECT_EQ(std::filesystem::file_size(kOldLogFileName), 60001u);
    std::vector<std::string> logFiles;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        if (entry.path().filename().string().rfind(kLogFileName, 0) == 0)
            logFiles.push_back(entry.path().filename());
    }
    std::sort(logFiles.begin(), logFiles.end());
    EXPECT_EQ(logFiles, (std::vector<std::string>{kLogFileName, kOldLogFileName}));
}

std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Formatted(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    char text[256];
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

TEST_F(LogWriteThroughTest, Messages_HoldWhatVsnprintfWrites)
{
    const char* none = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-overflow"
#pragma GCC diagnostic ignored "-Wformat"
    const std::vector<std::string> expected = {
        Formatted("%s|%s|%c|%%|%d|%i|%u|%x|%X", "text", "", 'c', INT_MIN, -1, UINT_MAX, 0xBEEFu, 0xBEEFu),
        Formatted("%ld %lu %lx %lld %llu %llX", LONG_MIN, ULONG_MAX, 0ul, LLONG_MIN, ULLONG_MAX, 0xABCDEFull),
        Formatted("%d %u %lu", 0, 0u, 0ul),
        Formatted("%s", none),
        Formatted("%08X %5s|%-3d|%.2s %p %+d %5.1f", 0xABu, "ab", 7, "xyz", static_cast<void*>(nullptr), 3, 2.25),
        Formatted("no conversion at all"),
    };
#pragma GCC diagnostic pop
    WriteLog("TNCS", 1, "%s|%s|%c|%%|%d|%i|%u|%x|%X", "text", "", 'c', INT_MIN, -1, UINT_MAX, 0xBEEFu, 0xBEEFu);
    WriteLog("TNCS", 1, "%ld %lu %lx %lld %llu %llX", LONG_MIN, ULONG_MAX, 0ul, LLONG_MIN, ULLONG_MAX, 0xABCDEFull);
    WriteLog("TNCS", 1, "%d %u %lu", 0, 0u, 0ul);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-overflow"
#pragma GCC diagnostic ignored "-Wformat"
    WriteLog("TNCS", 1, "%s", none);
#pragma GCC diagnostic pop
    WriteLog("TNCS", 1, "%08X %5s|%-3d|%.2s %p %+d %5.1f", 0xABu, "ab", 7, "xyz", static_cast<void*>(nullptr), 3, 2.25);
    WriteLog("TNCS", 1, "no conversion at all");
    std::vector<std::string> lines;
    for (const std::string& message : expected)
        lines.push_back(std::string(kPrefix) + "1 " + message);
    EXPECT_EQ(Lines(kLogFileName), lines);
}

}  // namespace
