#include "foundation/server_log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "foundation/qlf_critical_section.h"
#include "foundation/server_log_internal.h"
#include "foundation/server_log_settings.h"
#include "platform/file.h"

namespace {

constexpr uint32_t kDefaultLogLevel = 100;
constexpr uint32_t kHighestLogLevel = 255;
constexpr uint32_t kSmallestLogSize = 50000;
constexpr uint32_t kDefaultLogSize = 1000000;
constexpr uint32_t kLargestLogSize = 10000000;
// Dump lines per write: each takes two pieces, its time and its text.
constexpr size_t kDumpLinesPerWrite = 64;
static_assert(2 * kDumpLinesPerWrite <= File::kPiecesPerWrite, "a write of dump lines is one system call");

std::atomic<LogSettingsReader> logSettingsReader{ReadLogSettings};

// Everything below is guarded by logLock, and so is every write to the file. Lines are built by
// their callers outside it; their time is read and put in front of them under it, so that the
// times in the file run in the order of its lines.
qlfCriticalSection logLock;
uint32_t logBytesWritten = 0;
uint32_t logMaxLevel = 0;
uint32_t logMaxSize = 0;

struct LogFiles {
    File current;
    // The "vmd.log.old" a rotation replaced: removed, and closed (which frees it) once logLock is left.
    File discardedOld;
};

// Never destroyed: threads may still write lines while the process exits.
LogFiles& Files()
{
    static auto& files = *new LogFiles;
    return files;
}

// A spin-wait step that lets the other hardware thread of the core run.
void PauseProcessor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Holds logLock: a line's write at a time, so a thread that finds it taken spins a little before it
// sleeps (sleeping and being woken cost more). Once it is left, frees the file a rotation discarded.
class LogLockScope {
public:
    static constexpr int kSpins = 100;

    LogLockScope()
    {
        for (int spin = 0; spin < kSpins; ++spin) {
            if (TryEnterCriticalSection(&logLock)) {
                return;
            }
            PauseProcessor();
        }
        EnterCriticalSection(&logLock);
    }
    ~LogLockScope()
    {
        // Closed as it goes, with logLock left.
        const File discarded = std::move(Files().discardedOld);
        LeaveCriticalSection(&logLock);
    }
    LogLockScope(const LogLockScope&) = delete;
    LogLockScope& operator=(const LogLockScope&) = delete;
};

// Lines above this level are dropped without taking logLock. It is logMaxLevel while an open
// file is within its limit, else UINT32_MAX, so that a line that must open or rotate the file
// always takes the locked path. Republished under logLock whenever that state may change.
std::atomic<uint32_t> unlockedLevelFilter{UINT32_MAX};

bool FilteredWithoutLock(uint32_t level)
{
    return level > unlockedLevelFilter.load(std::memory_order_relaxed);
}

bool InLimit()
{
    return Files().current.IsOpen() && logBytesWritten <= logMaxSize;
}

void PublishLevelFilter()
{
    unlockedLevelFilter.store(InLimit() ? logMaxLevel : UINT32_MAX, std::memory_order_relaxed);
}

// The size of the open file (0 when it cannot be examined).
uint32_t FileSize(const File& file)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(file.Size(), 0, UINT32_MAX));
}

// Moves "vmd.log" to "vmd.log.old". The old file is removed while it is held open, so that its
// blocks are freed when it is closed after logLock is left.
void MoveLogAside()
{
    File& discarded = Files().discardedOld;
    if (!discarded.IsOpen()) {
        int error = 0;
        bool missing = false;
        discarded = File::OpenForReading(kOldLogFileName, error, missing);
    }
    RemoveFile(kOldLogFileName);
    std::rename(kLogFileName, kOldLogFileName);
}

// Opens or rotates the file when due; whether a line of that level is written now. logLock held.
bool ReadyFor(uint32_t level)
{
    if (!InLimit() && !OpenOrRotateLog()) {
        return false;
    }
    return level <= logMaxLevel;
}

// Writes the lines of text, each "TAG LEVEL ...\n", with the time in front of each; their count
// (counted, or, when countWhole, every byte written) is added. logLock held.
void WriteLinesLocked(const LogLineText& text, uint32_t counted, bool countWhole)
{
    const std::string_view time = CurrentTimeText();
    FilePiece pieces[2 * kDumpLinesPerWrite];
    const char* next = text.data();
    const char* const end = text.data() + text.size();
    uint64_t added = countWhole ? text.size() : counted;
    while (next != end) {
        size_t count = 0;
        while (next != end && count < std::size(pieces)) {
            const char* lineEnd = static_cast<const char*>(std::memchr(next, '\n', static_cast<size_t>(end - next)));
            lineEnd = lineEnd != nullptr ? lineEnd + 1 : end;
            pieces[count++] = {time.data(), time.size()};
            pieces[count++] = {next, static_cast<size_t>(lineEnd - next)};
            if (countWhole) {
                added += time.size();
            }
            next = lineEnd;
        }
        // A write error closes the file, so that the next line reopens it; what failed is not counted.
        if (!Files().current.Append(pieces, count)) {
            CloseLogUnlocked();
            return;
        }
    }
    logBytesWritten = static_cast<uint32_t>(std::min<uint64_t>(logBytesWritten + added, UINT32_MAX));
}

}  // namespace

void WriteLog(const char* tag, uint32_t level, const char* format, ...)
{
    if (FilteredWithoutLock(level)) {
        return;
    }
    LogLineText line;
    AppendLineHead(line, tag, level);
    va_list arguments;
    va_start(arguments, format);
    const int count = AppendMessage(line, format, arguments);
    va_end(arguments);
    line.push_back('\n');

    LogLockScope lock;
    if (ReadyFor(level)) {
        // A failed formatting writes and counts nothing: it only closes the file.
        if (count < 0) {
            CloseLogUnlocked();
        } else {
            // Only the message and its newline count, not the prefix.
            WriteLinesLocked(line, static_cast<uint32_t>(count) + 1, false);
        }
    }
    PublishLevelFilter();
}

void WriteLogHexDump(const char* tag, uint32_t level, const void* data, int32_t length)
{
    if (FilteredWithoutLock(level)) {
        return;
    }
    LogLineText lines;
    FormatLogHexDump(lines, tag, level, data, length);

    LogLockScope lock;
    if (ReadyFor(level)) {
        // Dump lines count whole, prefix included.
        WriteLinesLocked(lines, 0, true);
    }
    PublishLevelFilter();
}

bool OpenOrRotateLog()
{
    bool rotated = false;
    File& logFile = Files().current;
    for (;;) {
        if (logFile.IsOpen()) {
            CloseLogUnlocked();
            MoveLogAside();
            rotated = true;
        }
        uint32_t level = kLogSettingMissing;
        uint32_t size = kLogSettingMissing;
        logSettingsReader.load()(level, size);
        if (size == 0) {
            logMaxSize = 0;
            return false;
        }
        logMaxSize = size < kSmallestLogSize || size == kLogSettingMissing ? kDefaultLogSize : std::min(size, kLargestLogSize);
        logMaxLevel = level == kLogSettingMissing ? kDefaultLogLevel : std::min(level, kHighestLogLevel);
        logFile = File::OpenForAppending(kLogFileName);
        if (!logFile.IsOpen()) {
            return false;
        }
        logBytesWritten = FileSize(logFile);
        // When the file could not be moved away it is written as it is: one rotation per line at most.
        if (logBytesWritten <= logMaxSize || rotated) {
            return true;
        }
    }
}

void CloseLogUnlocked()
{
    Files().current.Close();
}

void CloseLog()
{
    LogLockScope lock;
    CloseLogUnlocked();
    PublishLevelFilter();
}

LogSettingsReader SetLogSettingsReader(LogSettingsReader reader)
{
    return logSettingsReader.exchange(reader != nullptr ? reader : ReadLogSettings);
}

LogStatus GetLogStatus()
{
    LogLockScope lock;
    return LogStatus{Files().current.IsOpen(), logBytesWritten, logMaxLevel, logMaxSize};
}
