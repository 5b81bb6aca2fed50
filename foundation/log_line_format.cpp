// How the log's lines look: the prefix with the local time, a message as one line, hex dumps.
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include <algorithm>
#include <atomic>

#include "foundation/server_log_internal.h"

namespace {

constexpr size_t InlineMessageCapacity = 512;
constexpr int32_t FourDigitOffsetsAbove = 4095;

void SystemLocalTime(struct tm* localTime)
{
    time_t now = time(nullptr);
    localtime_r(&now, localTime);
}

std::atomic<LogClock> logClock{SystemLocalTime};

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

bool IsLineBreak(char character)
{
    return character == '\n' || character == '\r';
}

// The index of the first CR or LF, or npos. One pass: find_first_of searches the set per character.
size_t FindLineBreak(std::string_view text)
{
    const auto found = std::find_if(text.begin(), text.end(), IsLineBreak);
    return found == text.end() ? std::string_view::npos : static_cast<size_t>(found - text.begin());
}

// Appends text as one line: each line break (CR LF, LF or CR) inside it becomes LogLineBreakSeparator,
// those at its end are left out. Returns the number of characters appended.
size_t AppendAsOneLine(std::string& line, std::string_view text)
{
    while (!text.empty() && IsLineBreak(text.back())) {
        text.remove_suffix(1);
    }
    const size_t start = line.size();
    for (size_t lineBreak; (lineBreak = FindLineBreak(text)) != std::string_view::npos;) {
        line.append(text.substr(0, lineBreak));
        line += LogLineBreakSeparator;
        const bool crLf = text[lineBreak] == '\r' && lineBreak + 1 < text.size() && text[lineBreak + 1] == '\n';
        text.remove_prefix(lineBreak + (crLf ? 2 : 1));
    }
    line.append(text);
    return line.size() - start;
}

}  // namespace

// "yyyy/mm/dd hh:mm:ss TAG LEVEL ".
void AppendLinePrefix(std::string& line, const char* tag, uint32_t level)
{
    AppendLocalTime(line);
    line += tag;
    line += ' ';
    line += std::to_string(static_cast<int>(level));
    line += ' ';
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

LogClock SetLogClock(LogClock clock)
{
    return logClock.exchange(clock != nullptr ? clock : SystemLocalTime);
}
