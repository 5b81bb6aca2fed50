// Inside the server log: the pieces its tests and benchmark reach. Functions marked "logLock held"
// must be called from within the log's own lock (WriteLog, WriteLogHexDump).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "foundation/server_log.h"

constexpr const char* kLogFileName = "vmd.log";
constexpr const char* kOldLogFileName = "vmd.log.old";

// Shown in place of each line break inside a message: every log entry is one line.
constexpr const char* kLogLineBreakSeparator = " | ";

// The text of a log entry while it is built: on the stack, moved to the heap only when it grows
// past the inline part.
class LogLineText {
public:
    LogLineText() = default;
    LogLineText(const LogLineText&) = delete;
    LogLineText& operator=(const LogLineText&) = delete;

    const char* data() const { return text; }
    char* data() { return text; }
    size_t size() const { return length; }
    void append(const char* bytes, size_t count)
    {
        Reserve(count);
        std::memcpy(text + length, bytes, count);
        length += count;
    }
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    void push_back(char character)
    {
        Reserve(1);
        text[length++] = character;
    }
    // Room for count more characters at data() + size().
    void Reserve(size_t count)
    {
        if (length + count > capacity) {
            Grow(length + count);
        }
    }
    void Resize(size_t newLength) { length = newLength; }

private:
    void Grow(size_t needed);

    char inlineText[1024];
    std::unique_ptr<char[]> heapText;
    char* text = inlineText;
    size_t length = 0;
    size_t capacity = sizeof inlineText;
};

// Appends "TAG LEVEL " to line: the prefix without its time, which is put in front under logLock.
void AppendLineHead(LogLineText& line, const char* tag, uint32_t level);

// Appends the formatted message as one line to line (see kLogLineBreakSeparator); its character
// count, negative when the formatting failed (line is then left as it was).
int AppendMessage(LogLineText& line, const char* format, va_list arguments);

// Appends the hex-dump lines of length bytes to out, each "TAG LEVEL text\n" without its time;
// returns how many lines.
uint32_t FormatLogHexDump(LogLineText& out, const char* tag, uint32_t level, const void* data, int32_t length);

// Builds the text of one dump line of count (1 to 16) bytes at offset, without prefix or newline;
// returns its length. out holds at least kHexDumpLineCapacity characters.
constexpr uint32_t kHexDumpLineCapacity = 80;
uint32_t FormatHexDumpLine(char* out, const unsigned char* bytes, uint32_t count, uint32_t offset,
                           bool fourDigitOffset);

// "yyyy/mm/dd hh:mm:ss " with the local time now, converted at most once a second; valid until the
// next call. logLock held: the lines' times are read in the order they reach the file.
std::string_view CurrentTimeText();

// Opens "vmd.log", first rotating an open file, with the settings read now; true when it may be
// written. logLock held.
bool OpenOrRotateLog();

// Closes the log file. logLock held.
void CloseLogUnlocked();

// Fills in the local time of a line.
using LogClock = void (*)(struct tm* localTime);
// Makes clock the time source of the log (null: the system clock); returns the previous source.
LogClock SetLogClock(LogClock clock);

// Reads LogLevel and LogSize as ReadLogSettings does.
using LogSettingsReader = bool (*)(uint32_t& level, uint32_t& size);
// Makes reader the log's source of its settings (null: the registry); returns the previous one.
LogSettingsReader SetLogSettingsReader(LogSettingsReader reader);

struct LogStatus {
    bool open;
    uint32_t bytesWritten;
    uint32_t maxLevel;
    uint32_t maxSize;
};
LogStatus GetLogStatus();
