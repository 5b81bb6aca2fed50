#include "foundation/server_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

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

void SystemLocalTime(struct tm* localTime)
{
    time_t now = time(nullptr);
    localtime_r(&now, localTime);
}

// Everything below is guarded by logLock.
qlfCriticalSection logLock;
FILE* logFile = nullptr;
uint32_t logBytesWritten = 0;
uint32_t logMaxLevel = 0;
uint32_t logMaxSize = 0;
LogClock logClock = SystemLocalTime;

// Lines above this level are dropped without taking logLock. It is logMaxLevel while an open
// file is within its limit, else UINT32_MAX, so that a line that must open or rotate the file
// always takes the locked path. Republished under logLock whenever that state may change.
std::atomic<uint32_t> unlockedLevelFilter{UINT32_MAX};

bool FilteredWithoutLock(uint32_t level)
{
    return level > unlockedLevelFilter.load(std::memory_order_relaxed);
}

// "yyyy/mm/dd hh:mm:ss TAG LEVEL ", the local time read now; the count of characters written.
int WriteLinePrefix(const char* tag, uint32_t level)
{
    struct tm now {};
    logClock(&now);
    return fprintf(logFile, "%4d/%02d/%02d %02d:%02d:%02d %s %d ", now.tm_year + 1900, now.tm_mon + 1,
                   now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec, tag, static_cast<int>(level));
}

FILE* OpenLogFile()
{
    int fd = open(LogFileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        return nullptr;
    }
    FILE* file = fdopen(fd, "a");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

uint32_t FileSize(FILE* file)
{
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) {
        return 0;
    }
    return static_cast<uint32_t>(std::min<off_t>(status.st_size, UINT32_MAX));
}

// A write error closes the file, so that the next line reopens it; false then.
bool FlushOrClose()
{
    if (fflush(logFile) == 0) {
        return true;
    }
    CloseLogUnlocked();
    return false;
}

// Opens the file when none is open or it has grown past the limit; true when a line may be written.
bool ReadyToWrite()
{
    return (logFile != nullptr && logBytesWritten <= logMaxSize) || OpenOrRotateLog();
}

void PublishLevelFilter()
{
    bool inLimit = logFile != nullptr && logBytesWritten <= logMaxSize;
    unlockedLevelFilter.store(inLimit ? logMaxLevel : UINT32_MAX, std::memory_order_relaxed);
}

// Holds logLock for one line or dump, after opening or rotating the file as it needs, and says
// whether the line may be written. The level filter is republished before the lock is left.
class LogLineScope {
public:
    explicit LogLineScope(uint32_t level) : lock(logLock), writable(ReadyToWrite() && level <= logMaxLevel) {}
    ~LogLineScope() { PublishLevelFilter(); }
    LogLineScope(const LogLineScope&) = delete;
    LogLineScope& operator=(const LogLineScope&) = delete;

    bool Writable() const { return writable; }

private:
    qlfCriticalSectionLock lock;
    const bool writable;
};

}  // namespace

void WriteLog(const char* tag, uint32_t level, const char* format, ...)
{
    if (FilteredWithoutLock(level)) {
        return;
    }
    LogLineScope line(level);
    if (!line.Writable()) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    int count = WriteLinePrefix(tag, level) < 0 ? -1 : vfprintf(logFile, format, arguments);
    va_end(arguments);
    // A failed formatting or write closes the file: no newline, nothing counted.
    if (count < 0 || fputc('\n', logFile) == EOF || !FlushOrClose()) {
        CloseLogUnlocked();
        return;
    }
    // Only the message and its newline count, not the prefix.
    logBytesWritten += static_cast<uint32_t>(count) + 1;
}

void WriteLogHexDump(const char* tag, uint32_t level, const void* data, int32_t length)
{
    if (FilteredWithoutLock(level)) {
        return;
    }
    LogLineScope line(level);
    if (!line.Writable()) {
        return;
    }
    logBytesWritten += FormatLogHexDump(tag, level, data, length);
    if (logFile != nullptr) {
        FlushOrClose();
    }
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

uint32_t FormatLogHexDump(const char* tag, uint32_t level, const void* data, int32_t length)
{
    if (data == nullptr || length <= 0) {
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto total = static_cast<uint32_t>(length);
    const bool fourDigitOffset = length > FourDigitOffsetsAbove;
    uint32_t written = 0;
    for (uint32_t offset = 0; offset < total; offset += 16) {
        char text[HexDumpLineCapacity];
        FormatHexDumpLine(text, bytes + offset, std::min<uint32_t>(16, total - offset), offset,
                          fourDigitOffset);
        int prefix = WriteLinePrefix(tag, level);
        int line = prefix < 0 ? -1 : fprintf(logFile, "%s\n", text);
        if (line < 0) {
            CloseLogUnlocked();
            return written;
        }
        // Dump lines count whole, prefix included.
        written += static_cast<uint32_t>(prefix + line);
    }
    return written;
}

bool OpenOrRotateLog()
{
    bool rotated = false;
    for (;;) {
        if (logFile != nullptr) {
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
        if (logFile == nullptr) {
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
    if (logFile != nullptr) {
        fclose(logFile);
        logFile = nullptr;
    }
}

void CloseLog()
{
    qlfCriticalSectionLock lock(logLock);
    CloseLogUnlocked();
    PublishLevelFilter();
}

LogClock SetLogClock(LogClock clock)
{
    qlfCriticalSectionLock lock(logLock);
    LogClock previous = logClock;
    logClock = clock != nullptr ? clock : SystemLocalTime;
    return previous;
}

LogStatus GetLogStatus()
{
    qlfCriticalSectionLock lock(logLock);
    return LogStatus{logFile != nullptr, logBytesWritten, logMaxLevel, logMaxSize};
}
