// A string resource used as a printf pattern.
#pragma once

#include "platform/ui/ui.h"

#include <cstdio>
#include <string>

template <typename... Arguments>
std::string FormatResourceString(UINT stringId, Arguments... arguments)
{
    const std::string pattern = LoadResourceString(stringId);
    const int length = std::snprintf(nullptr, 0, pattern.c_str(), arguments...);
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern.c_str(), arguments...);
    return text;
}
