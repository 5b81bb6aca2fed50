// The server log's settings under the product key: LogLevel and LogSize.
#pragma once

#include <cstdint>

constexpr uint32_t kLogSettingMissing = 0xFFFFFFFFu;

// Reads LogLevel and LogSize; each is kLogSettingMissing when absent or not REG_DWORD.
// False (both missing) when the product key cannot be opened.
bool ReadLogSettings(uint32_t& level, uint32_t& size);
