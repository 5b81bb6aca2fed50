// Byte helpers shared by the AVP tests: golden bytes written as hex text, and a writer's output.
#pragma once

#include "engine/avp_writer.h"

#include <cctype>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// "00000cf4 c0000010": two hex digits per byte; blanks are ignored.
inline Bytes FromHex(const std::string& text)
{
    Bytes out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline Bytes Output(const AvpWriter& writer)
{
    return Bytes(writer.Data(), writer.Data() + writer.WritePosition());
}
