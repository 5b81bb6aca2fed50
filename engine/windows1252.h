// The Windows-1252 code page: the ANSI code page in which the server reads narrow IMV texts.
#pragma once

#include <string>

// The UTF-16 code unit of one byte; the five bytes the code page leaves undefined map to the
// C1 control of the same value, as Windows maps them.
char16_t Windows1252ToUtf16(unsigned char byte);

// Appends a NUL-terminated narrow text, converted byte by byte; a null text appends nothing.
void AppendWindows1252Text(std::u16string& out, const char* text);
