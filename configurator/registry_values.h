// The configurator's reads and writes of single registry values.
#pragma once

#include "platform/registry/registry.h"

#include <cstdint>
#include <string>

// A REG_DWORD value into value; false (value unchanged) when it is missing or of another type.
bool ReadDwordValue(HKEY key, const char* name, uint32_t& value);
// The REG_DWORD value, or fallback when it is missing or of another type.
uint32_t ReadDwordValueOr(HKEY key, const char* name, uint32_t fallback);
// A string value of either type (REG_SZ, or REG_EXPAND_SZ unexpanded) that fits bufferSize bytes
// with its NUL, up to its first NUL, byte for byte; false (text unchanged) when it is missing, of
// another type or too long.
bool ReadTextValue(HKEY key, const char* name, uint32_t bufferSize, std::string& text);

// Whether the value is stored with that type.
bool StoredAs(HKEY key, const char* name, DWORD type);

LONG WriteDwordValue(HKEY key, const char* name, uint32_t value);
// Writes the text with its terminating NUL as REG_SZ.
LONG WriteTextValue(HKEY key, const char* name, const std::string& text);
