// The tag of every engine log line, and the argument type of its "%lu" numbers.
#pragma once

#include <cstdint>

constexpr const char kEngineLogTag[] = "TNCS";

constexpr unsigned long LogNumber(uint32_t value)
{
    return value;
}
