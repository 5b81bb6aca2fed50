// Registry value data as vmdreg shows and takes it: type names, DWORDs in decimal, strings as
// stored, binary data in hex.
#pragma once

#include "platform/registry/registry.h"

#include <string>
#include <vector>

// "REG_SZ" and the like; "REG_0x1f" for a type without a name.
std::string RegistryTypeName(DWORD type);
// REG_SZ, REG_EXPAND_SZ, REG_DWORD or REG_BINARY: the types vmdreg writes. False for others.
bool ParseRegistryType(const std::string& name, DWORD& type);

// The data as text: a DWORD in decimal, a string up to its first NUL, a multi-string's strings
// with the separator between them, anything else in hex.
std::string FormatRegistryData(DWORD type, const std::vector<BYTE>& data, const char* separator);
// The data to store for the text: a string with its NUL, a DWORD from decimal or 0x-hex, binary
// data from hex digits. False with a reason when the text does not fit the type.
bool ParseRegistryData(DWORD type, const std::string& text, std::vector<BYTE>& data, std::string& reason);
