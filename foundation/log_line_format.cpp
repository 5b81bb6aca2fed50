// How the log's lines look: the prefix with the local time, a message as one line, hex dumps.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "foundation/server_log_internal.h"
#include "platform/local_time.h"

namespace {

constexpr int32_t kFourDigitOffsetsAbove = 4095;

void SystemLocalTime(struct tm* localTime)
{
    LocalTimeOf(time(nullptr), *localTime);
}

std::atomic<LogClock> logClock{SystemLocalTime};

struct TimeText {
    time_t second = -1;
    char text[48] = {};
    size_t length = 0;

    void Format(const struct tm& now)
    {
        const int written = snprintf(text, sizeof text, "%4d/%02d/%02d %02d:%02d:%02d ", now.tm_year + 1900,
                                     now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
        length = std::min(static_cast<size_t>(std::max(written, 0)), sizeof text - 1);
    }
};
// The time of the lines being written; guarded by logLock.
TimeText currentTime;

void AppendUnsigned(LogLineText& out, unsigned long long value, unsigned base, const char* digits)
{
    char text[24];
    char* start = text + sizeof text;
    do {
        *--start = digits[value % base];
        value /= base;
    } while (value != 0);
    out.append(start, static_cast<size_t>(text + sizeof text - start));
}

void AppendSigned(LogLineText& out, long long value)
{
    if (value < 0) {
        out.push_back('-');
    }
    const unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
    AppendUnsigned(out, magnitude, 10, "0123456789");
}

// Formats the conversions the server's messages use (%s %c %d %i %u %x %X %%, the integers also
// with l or ll, no flags, width or precision) as vsnprintf does; false at any other conversion,
// with out partly written.
bool FormatCommon(LogLineText& out, const char* format, va_list arguments)
{
    for (const char* at = format;;) {
        const char* percent = std::strchr(at, '%');
        if (percent == nullptr) {
            out.append(at, std::strlen(at));
            return true;
        }
        out.append(at, static_cast<size_t>(percent - at));
        const char* conversion = percent + 1;
        int longs = 0;
        while (*conversion == 'l' && longs < 2) {
            ++longs;
            ++conversion;
        }
        const char kind = *conversion;
        if (longs != 0 && std::strchr("diuxX", kind) == nullptr) {
            return false;
        }
        switch (kind) {
        case '%':
            out.push_back('%');
            break;
        case 's': {
            const char* text = va_arg(arguments, const char*);
            out.append(text != nullptr ? std::string_view(text) : std::string_view("(null)"));
            break;
        }
        case 'c':
            out.push_back(static_cast<char>(va_arg(arguments, int)));
            break;
        case 'd':
        case 'i':
            AppendSigned(out, longs == 0   ? va_arg(arguments, int)
                              : longs == 1 ? va_arg(arguments, long)
                                           : va_arg(arguments, long long));
            break;
        case 'u':
        case 'x':
        case 'X': {
            const unsigned long long value = longs == 0   ? va_arg(arguments, unsigned)
                                             : longs == 1 ? va_arg(arguments, unsigned long)
                                                          : va_arg(arguments, unsigned long long);
            AppendUnsigned(out, value, kind == 'u' ? 10 : 16,
                           kind == 'X' ? "0123456789ABCDEF" : "0123456789abcdef");
            break;
        }
        default:
            return false;
        }
        at = conversion + 1;
    }
}

// The whole message through vsnprintf; false when the formatting failed.
bool FormatWithLibrary(LogLineText& out, const char* format, va_list arguments)
{
    va_list again;
    va_copy(again, arguments);
    char shortText[512];
    const int length = vsnprintf(shortText, sizeof shortText, format, arguments);
    if (length >= 0 && static_cast<size_t>(length) < sizeof shortText) {
        out.append(shortText, static_cast<size_t>(length));
    } else if (length >= 0) {
        out.Reserve(static_cast<size_t>(length) + 1);
        vsnprintf(out.data() + out.size(), static_cast<size_t>(length) + 1, format, again);
        out.Resize(out.size() + static_cast<size_t>(length));
    }
    va_end(again);
    return length >= 0;
}

bool IsLineBreak(char character)
{
    return character == '\n' || character == '\r';
}

// Makes the text from start on one line: each line break (CR LF, LF or CR) inside it becomes
// kLogLineBreakSeparator, those at its end are left out. Returns the length of that text.
size_t FoldLineBreaks(LogLineText& line, size_t start)
{
    size_t end = line.size();
    while (end > start && IsLineBreak(line.data()[end - 1])) {
        --end;
    }
    line.Resize(end);
    const char* begin = line.data() + start;
    if (std::find_if(begin, begin + (end - start), IsLineBreak) == begin + (end - start)) {
        return end - start;
    }
    const std::string copy(begin, end - start);
    std::string_view text = copy;
    line.Resize(start);
    for (;;) {
        const auto found = std::find_if(text.begin(), text.end(), IsLineBreak);
        const auto lineBreak = static_cast<size_t>(found - text.begin());
        line.append(text.substr(0, lineBreak));
        if (found == text.end()) {
            break;
        }
        line.append(kLogLineBreakSeparator, std::strlen(kLogLineBreakSeparator));
        const bool crLf = text[lineBreak] == '\r' && lineBreak + 1 < text.size() && text[lineBreak + 1] == '\n';
        text.remove_prefix(lineBreak + (crLf ? 2 : 1));
    }
    return line.size() - start;
}

}  // namespace

void LogLineText::Grow(size_t needed)
{
    const size_t newCapacity = std::max(needed, capacity * 2);
    auto grown = std::make_unique<char[]>(newCapacity);
    std::memcpy(grown.get(), text, length);
    heapText = std::move(grown);
    text = heapText.get();
    capacity = newCapacity;
}

void AppendLineHead(LogLineText& line, const char* tag, uint32_t level)
{
    line.append(tag, std::strlen(tag));
    line.push_back(' ');
    AppendSigned(line, static_cast<int>(level));
    line.push_back(' ');
}

int AppendMessage(LogLineText& line, const char* format, va_list arguments)
{
    const size_t start = line.size();
    va_list again;
    va_copy(again, arguments);
    bool formatted = FormatCommon(line, format, arguments);
    if (!formatted) {
        line.Resize(start);
        formatted = FormatWithLibrary(line, format, again);
    }
    va_end(again);
    if (!formatted) {
        line.Resize(start);
        return -1;
    }
    return static_cast<int>(FoldLineBreaks(line, start));
}

uint32_t FormatHexDumpLine(char* out, const unsigned char* bytes, uint32_t count, uint32_t offset,
                           bool fourDigitOffset)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    char* end = out + snprintf(out, kHexDumpLineCapacity, fourDigitOffset ? "%4.4x: " : "%3.3x: ", offset);
    for (uint32_t column = 0; column < 16; ++column) {
        if (column < count) {
            *end++ = kDigits[bytes[column] >> 4];
            *end++ = kDigits[bytes[column] & 0x0F];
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

uint32_t FormatLogHexDump(LogLineText& out, const char* tag, uint32_t level, const void* data, int32_t length)
{
    if (data == nullptr || length <= 0) {
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto total = static_cast<uint32_t>(length);
    const bool fourDigitOffset = length > kFourDigitOffsetsAbove;
    uint32_t lines = 0;
    for (uint32_t offset = 0; offset < total; offset += 16, ++lines) {
        char text[kHexDumpLineCapacity];
        const uint32_t textLength = FormatHexDumpLine(text, bytes + offset, std::min<uint32_t>(16, total - offset),
                                                      offset, fourDigitOffset);
        AppendLineHead(out, tag, level);
        out.append(text, textLength);
        out.push_back('\n');
    }
    return lines;
}

std::string_view CurrentTimeText()
{
    const LogClock clock = logClock.load(std::memory_order_relaxed);
    if (clock != SystemLocalTime) {
        struct tm now {};
        clock(&now);
        currentTime.Format(now);
        currentTime.second = -1;
    } else if (const time_t second = time(nullptr); second != currentTime.second) {
        struct tm now {};
        LocalTimeOf(second, now);
        currentTime.Format(now);
        currentTime.second = second;
    }
    return {currentTime.text, currentTime.length};
}

LogClock SetLogClock(LogClock clock)
{
    return logClock.exchange(clock != nullptr ? clock : SystemLocalTime);
}
