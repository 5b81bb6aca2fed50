// Inside the server log: the pieces its tests and benchmark reach. Functions marked "logLock held"
// must be called from within the log's own lock (WriteLog, WriteLogHexDump).
#pragma once

#include <cstdint>
#include <ctime>

#include "foundation/server_log.h"

constexpr const char* LogFileName = "vmd.log";
constexpr const char* OldLogFileName = "vmd.log.old";

// Writes the hex-dump lines of length bytes to the open log file; returns their byte count, prefixes
// and newlines included. A failed write closes the file and returns what was counted so far.
// logLock held.
uint32_t FormatLogHexDump(const char* tag, uint32_t level, const void* data, int32_t length);

// Builds the text of one dump line of count (1 to 16) bytes at offset, without prefix or newline;
// returns its length. out holds at least HexDumpLineCapacity characters.
constexpr uint32_t HexDumpLineCapacity = 80;
uint32_t FormatHexDumpLine(char* out, const unsigned char* bytes, uint32_t count, uint32_t offset,
                           bool fourDigitOffset);

// Rotates an open file, re-reads the settings and opens "vmd.log"; true when it may be written.
// logLock held.
bool OpenOrRotateLog();

// Closes the log file. logLock held.
void CloseLogUnlocked();

// Fills in the local time of a line.
using LogClock = void (*)(struct tm* localTime);
// Makes clock the time source of the log (null: the system clock); returns the previous source.
LogClock SetLogClock(LogClock clock);

struct LogStatus {
    bool open;
    uint32_t bytesWritten;
    uint32_t maxLevel;
    uint32_t maxSize;
};
LogStatus GetLogStatus();
