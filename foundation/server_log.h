// The server's text log "vmd.log": level filter, size count and rotation to "vmd.log.old".
// Every function is thread-safe; the log lock is always the innermost lock.
#pragma once

#include <cstdint>

// Writes one line "yyyy/mm/dd hh:mm:ss TAG LEVEL message" when level <= LogLevel; line breaks
// inside the message are shown as " | ". The line is in the file when the call returns.
void WriteLog(const char* tag, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes length bytes as hex-dump lines of 16 bytes each, under the same tag and level; they are
// in the file when the call returns.
void WriteLogHexDump(const char* tag, uint32_t level, const void* data, int32_t length);

// Closes the log file; the next line re-reads LogLevel and LogSize and reopens it.
void CloseLog();
