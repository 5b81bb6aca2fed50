#include "foundation/server_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <mutex>
#include <string_view>

#include "foundation/qlf_critical_section.h"
#include "foundation/server_log_internal.h"
#include "foundation/server_log_settings.h"

namespace {

constexpr uint32_t DefaultLogLevel = 100;
constexpr uint32_t HighestLogLevel = 255;
constexpr uint32_t SmallestLogSize = 50000;
constexpr uint32_t DefaultLogSize = 1000000;
constexpr uint32_t LargestLogSize = 10000000;
constexpr int32_t FourDigitOffsetsAbove = 4095;
constexpr size_t InlineMessageCapacity = 512;

void SystemLocalTime(struct tm* localTime)
{
    time_t now = time(nullptr);
    localtime_r(&now, localTime);
}

std::atomic<LogClock> logClock{SystemLocalTime};

// Everything below is guarded by logLock. Lines are built by their callers outside it; under it a
// line is counted and queued, and one thread at a time (the writer) writes all queued lines with
// one write while the others wait for theirs, so that concurrent lines share a system call.
qlfCriticalSection logLock;
int logFile = -1;
uint32_t logBytesWritten = 0;
uint32_t logMaxLevel = 0;
uint32_t logMaxSize = 0;
uint32_t queuedCount = 0;         // what the queued lines add to logBytesWritten
uint64_t linesQueued = 0;         // number of the last entry queued
// Changed under logLock only; read without it by the threads that wait for their lines.
std::atomic<uint64_t> linesWritten{0};  // every entry up to this number is written (or dropped by a failure)
std::atomic<bool> writerActive{false};  // a thread writes outside logLock; the file stays open until it is done

// Never destroyed: exit handlers (the engine's stop) still log after static objects are gone.
struct LogQueue {
    std::string queuedLines;
    std::string writingLines;  // owned by the active writer
    std::condition_variable_any writerDone;
};

LogQueue& Queue()
{
    static LogQueue* const queue = new LogQueue;
    return *queue;
}

// A spin-wait step that lets the other hardware thread of the core run.
void PauseProcessor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Takes and leaves logLock; also the lock that writerDone releases while it waits. logLock is held
// for a fraction of a microsecond at a time, so a thread that finds it taken spins a little before
// it sleeps: sleeping and being woken cost far more.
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

void PublishLevelFilter()
{
    bool inLimit = logFile >= 0 && logBytesWritten <= logMaxSize;
    unlockedLevelFilter.store(inLimit ? logMaxLevel : UINT32_MAX, std::memory_order_relaxed);
}

// "yyyy/mm/dd hh:mm:ss " of the local time. With the system clock each thread converts the time
// at most once a second.
void AppendLocalTime(std::string& line)
{
    struct TimeText {
        time_t second = -1;
        char text[48] = {};
        int length = 0;

        void Format(const struct tm& now)
        {
            length = snprintf(text, sizeof text, "%4d/%02d/%02d %02d:%02d:%02d ", now.tm_year + 1900, now.tm_mon + 1,
                              now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
        }
    };
    thread_local TimeText cached;
    const LogClock clock = logClock.load(std::memory_order_relaxed);
    if (clock != SystemLocalTime) {
        struct tm now {};
        clock(&now);
        TimeText given;
        given.Format(now);
        line.append(given.text, static_cast<size_t>(given.length));
        return;
    }
    const time_t second = time(nullptr);
    if (second != cached.second) {
        struct tm now {};
        localtime_r(&second, &now);
        cached.Format(now);
        cached.second = second;
    }
    line.append(cached.text, static_cast<size_t>(cached.length));
}

// "yyyy/mm/dd hh:mm:ss TAG LEVEL ".
void AppendLinePrefix(std::string& line, const char* tag, uint32_t level)
{
    AppendLocalTime(line);
    line += tag;
    line += ' ';
    line += std::to_string(static_cast<int>(level));
    line += ' ';
}

// Appends text as one line: each line break (CR LF, LF or CR) inside it becomes LogLineBreakSeparator,
// those at its end are left out. Returns the number of characters appended.
size_t AppendAsOneLine(std::string& line, std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    const size_t start = line.size();
    for (size_t lineBreak; (lineBreak = text.find_first_of("\r\n")) != std::string_view::npos;) {
        line.append(text.substr(0, lineBreak));
        line += LogLineBreakSeparator;
        const bool crLf = text[lineBreak] == '\r' && lineBreak + 1 < text.size() && text[lineBreak + 1] == '\n';
        text.remove_prefix(lineBreak + (crLf ? 2 : 1));
    }
    line.append(text);
    return line.size() - start;
}

// Appends the formatted message as one line; its character count, negative when formatting failed.
int AppendMessage(std::string& line, const char* format, va_list arguments)
{
    char inlineText[InlineMessageCapacity];
    va_list again;
    va_copy(again, arguments);
    const int length = vsnprintf(inlineText, sizeof inlineText, format, arguments);
    if (length < 0 || static_cast<size_t>(length) < sizeof inlineText) {
        va_end(again);
        return length < 0 ? length : static_cast<int>(AppendAsOneLine(line, {inlineText, static_cast<size_t>(length)}));
    }
    std::string text(static_cast<size_t>(length), '\0');
    const int written = vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return written < 0 ? written : static_cast<int>(AppendAsOneLine(line, text));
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

// One append of all of text; false on a write error.
bool WriteAll(int file, const std::string& text)
{
    const char* next = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = write(file, next, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        next += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// Waits, logLock held, until no writer works outside the lock, so that the file may be closed.
void AwaitIdleWriter()
{
    Queue().writerDone.wait(logLockHolder, [] { return !writerActive; });
}

// Opens the file when none is open or it has grown past the limit; true when a line may be written.
bool ReadyToWrite()
{
    const auto inLimit = [] { return logFile >= 0 && logBytesWritten <= logMaxSize; };
    if (inLimit()) {
        return true;
    }
    AwaitIdleWriter();
    return inLimit() || OpenOrRotateLog();
}

// Writes the queued lines with one append per batch, leaving logLock for each write; goes on with
// the lines queued meanwhile, up to WriterBatches batches, so that their threads need not take the
// lock again. logLock held, no writer active.
constexpr int WriterBatches = 8;

void WriteQueuedLines()
{
    writerActive = true;
    bool written = true;
    for (int batch = 0; written && batch < WriterBatches && !Queue().queuedLines.empty(); ++batch) {
        Queue().writingLines.swap(Queue().queuedLines);
        const uint32_t counted = queuedCount;
        const uint64_t through = linesQueued;
        queuedCount = 0;
        const int file = logFile;
        logLockHolder.unlock();
        written = WriteAll(file, Queue().writingLines);
        Queue().writingLines.clear();
        logLockHolder.lock();
        linesWritten.store(through, std::memory_order_release);
        // What failed is not counted.
        if (!written) {
            logBytesWritten -= counted;
        }
    }
    writerActive = false;
    // A write error closes the file, so that the next line reopens it.
    if (!written) {
        CloseLogUnlocked();
        PublishLevelFilter();
    }
    Queue().writerDone.notify_all();
}

// A waiting thread first watches the writer without the lock and without system calls, which
// cost more than a write takes; only a long write makes it sleep.
constexpr auto WatchLimit = std::chrono::microseconds(20);

// True once the entry numbered entry is written; false when the writer stopped first or the
// watch took too long.
bool WatchWriter(uint64_t entry)
{
    const auto until = std::chrono::steady_clock::now() + WatchLimit;
    for (unsigned round = 1; writerActive.load(std::memory_order_relaxed); ++round) {
        if (linesWritten.load(std::memory_order_acquire) >= entry) {
            return true;
        }
        PauseProcessor();
        if (round % 64 == 0 && std::chrono::steady_clock::now() > until) {
            break;
        }
    }
    return linesWritten.load(std::memory_order_acquire) >= entry;
}

// Returns once the entry numbered entry is in the file, written by the active writer or by this
// thread as the next writer.
void AwaitWritten(uint64_t entry)
{
    if (WatchWriter(entry)) {
        return;
    }
    LogLockScope lock(logLockHolder);
    while (linesWritten.load(std::memory_order_relaxed) < entry) {
        if (writerActive) {
            Queue().writerDone.wait(logLockHolder);
        } else {
            WriteQueuedLines();
        }
    }
}

// Counts and queues one entry of whole lines (empty: nothing to write) when level may be written,
// and returns once it is in the file. A failed formatting closes the file instead.
void WriteEntry(const std::string& entry, uint32_t counted, uint32_t level, bool formatted)
{
    uint64_t entryNumber = 0;
    {
        LogLockScope lock(logLockHolder);
        if (ReadyToWrite() && level <= logMaxLevel) {
            if (!formatted) {
                CloseLogUnlocked();
            } else if (!entry.empty()) {
                Queue().queuedLines += entry;
                queuedCount += counted;
                logBytesWritten += counted;
                entryNumber = ++linesQueued;
            }
        }
        PublishLevelFilter();
        if (entryNumber == 0) {
            return;
        }
        if (!writerActive) {
            WriteQueuedLines();
            return;
        }
    }
    AwaitWritten(entryNumber);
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
    line += '\n';
    // Only the message and its newline count, not the prefix.
    WriteEntry(line, static_cast<uint32_t>(count) + 1, level, count >= 0);
}

void WriteLogHexDump(const char* tag, uint32_t level, const void* data, int32_t length)
{
    if (FilteredWithoutLock(level)) {
        return;
    }
    std::string lines = LineBuffer();
    const uint32_t counted = FormatLogHexDump(lines, tag, level, data, length);
    WriteEntry(lines, counted, level, true);
}

uint32_t FormatHexDumpLine(char* out, const unsigned char* bytes, uint32_t count, uint32_t offset,
                           bool fourDigitOffset)
{
    static constexpr char digits[] = "0123456789abcdef";
    char* end = out + snprintf(out, HexDumpLineCapacity, fourDigitOffset ? "%4.4x: " : "%3.3x: ", offset);
    for (uint32_t column = 0; column < 16; ++column) {
        if (column < count) {
            *end++ = digits[bytes[column] >> 4];
            *end++ = digits[bytes[column] & 0x0F];
        } else {
            *end++ = ' ';
            *end++ = ' ';
        }
        if (column % 4 == 3) {
            *end++ = ' ';
        }
    }
    *end++ = '|';
    for (uint32_t column = 0; column < 16; ++column) {
        if (column < count) {
            *end++ = bytes[column] >= 32 && bytes[column] <= 126 ? static_cast<char>(bytes[column]) : '.';
        } else {
            *end++ = ' ';
        }
    }
    *end++ = '|';
    *end = '\0';
    return static_cast<uint32_t>(end - out);
}

uint32_t FormatLogHexDump(std::string& out, const char* tag, uint32_t level, const void* data, int32_t length)
{
    if (data == nullptr || length <= 0) {
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto total = static_cast<uint32_t>(length);
    const bool fourDigitOffset = length > FourDigitOffsetsAbove;
    const size_t start = out.size();
    for (uint32_t offset = 0; offset < total; offset += 16) {
        char text[HexDumpLineCapacity];
        const uint32_t textLength = FormatHexDumpLine(text, bytes + offset, std::min<uint32_t>(16, total - offset),
                                                      offset, fourDigitOffset);
        AppendLinePrefix(out, tag, level);
        out.append(text, textLength);
        out += '\n';
    }
    // Dump lines count whole, prefix included.
    return static_cast<uint32_t>(out.size() - start);
}

bool OpenOrRotateLog()
{
    bool rotated = false;
    for (;;) {
        if (logFile >= 0) {
            CloseLogUnlocked();
            unlink(OldLogFileName);
            rename(LogFileName, OldLogFileName);
            rotated = true;
        }
        uint32_t level = 0;
        uint32_t size = 0;
        ReadLogSettings(level, size);
        if (size == 0) {
            logMaxSize = 0;
            return false;
        }
        logMaxSize = size < SmallestLogSize || size == LogSettingMissing ? DefaultLogSize
                                                                          : std::min(size, LargestLogSize);
        logMaxLevel = level == LogSettingMissing ? DefaultLogLevel : std::min(level, HighestLogLevel);
        logFile = OpenLogFile();
        if (logFile < 0) {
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
    AwaitIdleWriter();
    if (logFile < 0) {
        return;
    }
    // Lines queued behind a write in progress still go to this file.
    if (!WriteAll(logFile, Queue().queuedLines)) {
        logBytesWritten -= queuedCount;
    }
    Queue().queuedLines.clear();
    queuedCount = 0;
    linesWritten = linesQueued;
    Queue().writerDone.notify_all();
    close(logFile);
    logFile = -1;
}

void CloseLog()
{
    LogLockScope lock(logLockHolder);
    CloseLogUnlocked();
    PublishLevelFilter();
}

LogClock SetLogClock(LogClock clock)
{
    return logClock.exchange(clock != nullptr ? clock : SystemLocalTime);
}

LogStatus GetLogStatus()
{
    LogLockScope lock(logLockHolder);
    return LogStatus{logFile >= 0, logBytesWritten, logMaxLevel, logMaxSize};
}
