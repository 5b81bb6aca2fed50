// Inside the server log: the pieces its tests and benchmark reach. Functions marked "logLock held"
// must be called from within the log's own lock (WriteLog, WriteLogHexDump).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <string>

#include "foundation/server_log.h"

constexpr const char* LogFileName = "vmd.log";
constexpr const char* OldLogFileName = "vmd.log.old";

// Shown in place of each line break inside a message: every log entry is one line.
constexpr const char* LogLineBreakSeparator = " | ";

// Appends "yyyy/mm/dd hh:mm:ss TAG LEVEL " with the local time to line.
void AppendLinePrefix(std::string& line, const char* tag, uint32_t level);

// Appends the formatted message as one line to line (see LogLineBreakSeparator); its character
// count, negative when the formatting failed.
int AppendMessage(std::string& line, const char* format, va_list arguments);

// Appends the hex-dump lines of length bytes, each with its prefix and newline, to out; returns
// their byte count, prefixes and newlines included.
uint32_t FormatLogHexDump(std::string& out, const char* tag, uint32_t level, const void* data, int32_t length);

// Builds the text of one dump line of count (1 to 16) bytes at offset, without prefix or newline;
// returns its length. out holds at least HexDumpLineCapacity characters.
constexpr uint32_t HexDumpLineCapacity = 80;
uint32_t FormatHexDumpLine(char* out, const unsigned char* bytes, uint32_t count, uint32_t offset,
                           bool fourDigitOffset);

// LogLevel and LogSize as read from the product key.
struct LogSettings {
    uint32_t level;
    uint32_t size;
};

// Rotates an open file and opens "vmd.log" with settings read before logLock was taken; true when
// it may be written. logLock held.
bool OpenOrRotateLog(const LogSettings& settings);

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
