#include "foundation/server_log.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/held_log_lines.h"
#include "foundation/log_crash_writer.h"
#include "foundation/qlf_critical_section.h"
#include "foundation/server_log_internal.h"
#include "foundation/server_log_settings.h"

namespace {

constexpr uint32_t DefaultLogLevel = 100;
constexpr uint32_t HighestLogLevel = 255;
constexpr uint32_t SmallestLogSize = 50000;
constexpr uint32_t DefaultLogSize = 1000000;
constexpr uint32_t LargestLogSize = 10000000;
// Lines up to this level are never held back by a batch.
constexpr uint32_t HighestUnheldLevel = 1;

std::atomic<LogSettingsReader> logSettingsReader{ReadLogSettings};

// Everything below is guarded by logLock, and so is every write to the file. Lines are built by
// their callers outside it, and the settings are read outside it.
qlfCriticalSection logLock;
int logFile = -1;
uint32_t logBytesWritten = 0;
uint32_t logMaxLevel = 0;
uint32_t logMaxSize = 0;

// A spin-wait step that lets the other hardware thread of the core run.
void PauseProcessor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Takes and leaves logLock. It is held for one append at a time, so a thread that finds it taken
// spins a little before it sleeps: sleeping and being woken cost more.
struct LogLockHolder {
    static constexpr int Spins = 100;

    void lock()
    {
        for (int spin = 0; spin < Spins; ++spin) {
            if (TryEnterCriticalSection(&logLock)) {
                return;
            }
            PauseProcessor();
        }
        EnterCriticalSection(&logLock);
    }
    void unlock() { LeaveCriticalSection(&logLock); }
};
LogLockHolder logLockHolder;
using LogLockScope = std::lock_guard<LogLockHolder>;

// Lines above this level are dropped without taking logLock. It is logMaxLevel while an open
// file is within its limit, else UINT32_MAX, so that a line that must open or rotate the file
// always takes the locked path. Republished under logLock whenever that state may change.
std::atomic<uint32_t> unlockedLevelFilter{UINT32_MAX};

bool FilteredWithoutLock(uint32_t level)
{
    return level > unlockedLevelFilter.load(std::memory_order_relaxed);
}

// Whether, as last published, the next line must open or rotate the file.
bool OpeningDue()
{
    return unlockedLevelFilter.load(std::memory_order_relaxed) == UINT32_MAX;
}

bool InLimit()
{
    return logFile >= 0 && logBytesWritten <= logMaxSize;
}

void PublishLevelFilter()
{
    unlockedLevelFilter.store(InLimit() ? logMaxLevel : UINT32_MAX, std::memory_order_relaxed);
}

int OpenLogFile()
{
    return open(LogFileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
}

uint32_t FileSize(int file)
{
    struct stat status {};
    if (fstat(file, &status) != 0) {
        return 0;
    }
    return static_cast<uint32_t>(std::min<off_t>(status.st_size, UINT32_MAX));
}

LogSettings ReadSettingsNow()
{
    LogSettings settings{LogSettingMissing, LogSettingMissing};
    logSettingsReader.load()(settings.level, settings.size);
    return settings;
}

// Appends every piece, in order; false on a write error.
bool WriteAll(int file, std::vector<iovec>& pieces)
{
    size_t first = 0;
    for (;;) {
        while (first < pieces.size() && pieces[first].iov_len == 0) {
            ++first;
        }
        if (first == pieces.size()) {
            return true;
        }
        const int count = static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX));
        ssize_t written = writev(file, pieces.data() + first, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        // A piece written in part goes on from where the write stopped.
        for (; written > 0; ++first) {
            iovec& piece = pieces[first];
            const size_t taken = std::min(piece.iov_len, static_cast<size_t>(written));
            piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
            piece.iov_len -= taken;
            written -= static_cast<ssize_t>(taken);
            if (piece.iov_len != 0) {
                break;
            }
        }
    }
}

// One entry written at once, from the caller's text.
class SingleEntry {
public:
    SingleEntry(std::string_view text, uint32_t counted, uint32_t level, bool formatted)
        : text(text), entry{0, 0, counted, level, formatted}
    {
    }
    std::span<const HeldLogEntry> Entries() const { return {&entry, 1}; }
    void Gather(uint32_t, uint32_t, std::vector<iovec>& out) const
    {
        if (!text.empty()) {
            out.push_back({const_cast<char*>(text.data()), text.size()});
        }
    }
    void HandOver(uint32_t) {}

private:
    std::string_view text;
    HeldLogEntry entry;
};

// Whether writing the entries from next on will open or rotate the file, as far as the count
// tells. logLock held.
template <typename Entries>
bool OpeningAhead(const Entries& entries, size_t next)
{
    if (!InLimit()) {
        return true;
    }
    uint64_t count = logBytesWritten;
    for (size_t index = next; index + 1 < entries.size(); ++index) {
        const HeldLogEntry& entry = entries[index];
        if (entry.level > logMaxLevel) {
            continue;
        }
        count += entry.counted;
        if (!entry.formatted || count > logMaxSize) {
            return true;
        }
    }
    return false;
}

// Writes the entries from next on, logLock held. Each is taken as if it were written alone (the
// file opened or rotated before it when due, its level compared with the file's, its count
// added), and the entries written in a row go out as one append. Settings read before the lock
// serve one opening and are then used up. Without them the walk does not start when it will
// open the file, so that entries of one source are written under one hold of the lock, and it
// stops at an entry that must open the file. Returns where the walk stopped.
template <typename Source>
size_t WriteEntriesLocked(Source& source, size_t next, std::optional<LogSettings>& settings)
{
    const auto& entries = source.Entries();
    if (!settings && OpeningAhead(entries, next)) {
        return next;
    }
    std::vector<iovec> pieces;
    uint32_t piecesCounted = 0;
    const auto writePieces = [&] {
        // A write error closes the file, so that the next line reopens it; what failed is not counted.
        if (!pieces.empty() && !WriteAll(logFile, pieces)) {
            logBytesWritten -= piecesCounted;
            CloseLogUnlocked();
        }
        pieces.clear();
        piecesCounted = 0;
    };
    for (; next < entries.size(); ++next) {
        const HeldLogEntry& entry = entries[next];
        if (!InLimit()) {
            writePieces();
            if (!settings) {
                break;
            }
            const bool writable = OpenOrRotateLog(*settings);
            // Logging off or a file that cannot be opened: the same answer serves the rest.
            if (logFile >= 0) {
                settings.reset();
            }
            if (!writable) {
                source.HandOver(entry.offset + entry.length);
                continue;
            }
        }
        source.HandOver(entry.offset + entry.length);
        if (entry.level > logMaxLevel) {
            continue;
        }
        if (!entry.formatted) {
            writePieces();
            CloseLogUnlocked();
            continue;
        }
        source.Gather(entry.offset, entry.length, pieces);
        logBytesWritten += entry.counted;
        piecesCounted += entry.counted;
    }
    writePieces();
    PublishLevelFilter();
    return next;
}

// Writes the source's entries; the settings are read, when an entry must open or rotate the
// file, with logLock left.
template <typename Source>
void WriteEntries(Source& source)
{
    std::optional<LogSettings> settings;
    if (OpeningDue()) {
        settings = ReadSettingsNow();
    }
    for (size_t next = 0;;) {
        {
            LogLockScope lock(logLockHolder);
            next = WriteEntriesLocked(source, next, settings);
        }
        if (next == source.Entries().size()) {
            return;
        }
        settings = ReadSettingsNow();
    }
}

// The held lines of the thread's batch, while one is alive. Plain values, so exit handlers may
// still log on the main thread.
struct ThreadBatch {
    HeldLogLines* lines = nullptr;
    int depth = 0;
};
thread_local ThreadBatch threadBatch;

void WriteHeld(HeldLogLines& lines)
{
    if (!lines.Entries().empty()) {
        WriteEntries(lines);
    }
    lines.Clear();
}

// Writes the entry, or holds it while the thread has a batch.
void Submit(std::string_view text, uint32_t counted, uint32_t level, bool formatted)
{
    if (threadBatch.depth == 0) {
        SingleEntry single(text, counted, level, formatted);
        WriteEntries(single);
        return;
    }
    HeldLogLines& lines = *threadBatch.lines;
    if (!lines.Append(text, counted, level, formatted)) {
        // Full: what is held goes first, and an entry too long to be held goes alone.
        WriteHeld(lines);
        if (!lines.Append(text, counted, level, formatted)) {
            SingleEntry single(text, counted, level, formatted);
            WriteEntries(single);
            return;
        }
    }
    if (level <= HighestUnheldLevel) {
        WriteHeld(lines);
    }
}

// A buffer for one line. Not a thread-local one: the main thread's is gone before exit handlers run.
std::string LineBuffer()
{
    std::string line;
    line.reserve(256);
    return line;
}

}  // namespace

void WriteLog(const char* tag, uint32_t level, const char* format, ...)
{
    if (FilteredWithoutLock(level)) {
        return;
    }
    std::string line = LineBuffer();
    AppendLinePrefix(line, tag, level);
    va_list arguments;
    va_start(arguments, format);
    const int count = AppendMessage(line, format, arguments);
    va_end(arguments);
    // A failed formatting leaves nothing behind: it only closes the file.
    if (count < 0) {
        Submit({}, 0, level, false);
        return;
    }
    line += '\n';
    // Only the message and its newline count, not the prefix.
    Submit(line, static_cast<uint32_t>(count) + 1, level, true);
}

void WriteLogHexDump(const char* tag, uint32_t level, const void* data, int32_t length)
{
    if (FilteredWithoutLock(level)) {
        return;
    }
    std::string lines = LineBuffer();
    const uint32_t counted = FormatLogHexDump(lines, tag, level, data, length);
    Submit(lines, counted, level, true);
}

ScopedLogBatch::ScopedLogBatch()
{
    if (threadBatch.depth == 0) {
        InstallLogCrashWriter();
        threadBatch.lines = &HeldLogLines::Acquire();
    }
    ++threadBatch.depth;
}

ScopedLogBatch::~ScopedLogBatch()
{
    if (--threadBatch.depth != 0) {
        return;
    }
    HeldLogLines& lines = *threadBatch.lines;
    threadBatch.lines = nullptr;
    WriteHeld(lines);
    lines.Release();
}

bool OpenOrRotateLog(const LogSettings& settings)
{
    bool rotated = false;
    for (;;) {
        if (logFile >= 0) {
            CloseLogUnlocked();
            unlink(OldLogFileName);
            rename(LogFileName, OldLogFileName);
            rotated = true;
        }
        if (settings.size == 0) {
            logMaxSize = 0;
            SetLogCrashTarget(-1, true);
            return false;
        }
        logMaxSize = settings.size < SmallestLogSize || settings.size == LogSettingMissing
                         ? DefaultLogSize
                         : std::min(settings.size, LargestLogSize);
        logMaxLevel = settings.level == LogSettingMissing ? DefaultLogLevel : std::min(settings.level, HighestLogLevel);
        logFile = OpenLogFile();
        if (logFile < 0) {
            return false;
        }
        SetLogCrashTarget(logFile, false);
        logBytesWritten = FileSize(logFile);
        // When the file could not be moved away it is written as it is: one rotation per line at most.
        if (logBytesWritten <= logMaxSize || rotated) {
            return true;
        }
    }
}

void CloseLogUnlocked()
{
    if (logFile < 0) {
        return;
    }
    SetLogCrashTarget(-1, false);
    close(logFile);
    logFile = -1;
}

void CloseLog()
{
    LogLockScope lock(logLockHolder);
    CloseLogUnlocked();
    PublishLevelFilter();
}

LogSettingsReader SetLogSettingsReader(LogSettingsReader reader)
{
    return logSettingsReader.exchange(reader != nullptr ? reader : ReadLogSettings);
}

LogStatus GetLogStatus()
{
    LogLockScope lock(logLockHolder);
    return LogStatus{logFile >= 0, logBytesWritten, logMaxLevel, logMaxSize};
}
