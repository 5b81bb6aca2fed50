#include "engine/narrow_wide_text.h"

#include <new>
#include <string>

qlfDumbStringImp<char> NarrowWideText(const char16_t* text, size_t length)
{
    if (length >= qlfDumbStringImp<char>::kNulTerminated)
        throw std::bad_alloc();
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(text[i] & 0xFF);
    qlfDumbStringImp<char> narrow;
    narrow.assign(bytes.data(), static_cast<uint32_t>(length));
    return narrow;
}
