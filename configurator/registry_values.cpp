/*
 * Reads and writes single registry values; each read checks the stored type and leaves the
 * caller's variable untouched on any failure, which lets ReadDwordValueOr pass its fallback as the
 * output.
 */
#include "configurator/registry_values.h"

#include "foundation/registry_settings.h"

bool ReadDwordValue(HKEY key, const char* name, uint32_t& value)
{
    DWORD type = REG_NONE;
    DWORD data = 0;
    DWORD size = sizeof data;
    // A REG_DWORD whose data is not exactly 4 bytes is also refused.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data)
        return false;
    value = data;
    return true;
}

uint32_t ReadDwordValueOr(HKEY key, const char* name, uint32_t fallback)
{
    ReadDwordValue(key, name, fallback);
    return fallback;
}

bool ReadTextValue(HKEY key, const char* name, uint32_t bufferSize, std::string& text)
{
    qlfDumbStringImp<char> read;
    if (!ReadRegistryString(key, name, bufferSize, read, true))
        return false;
    text = read.c_str();
    return true;
}

bool StoredAs(HKEY key, const char* name, DWORD type)
{
    DWORD stored = REG_NONE;
    // Null data and size pointers make the query report only the type.
    return RegQueryValueExA(key, name, nullptr, &stored, nullptr, nullptr) == ERROR_SUCCESS && stored == type;
}

LONG WriteDwordValue(HKEY key, const char* name, uint32_t value)
{
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG WriteTextValue(HKEY key, const char* name, const std::string& text)
{
    // The size counts the terminating NUL, so "abc" is written as 4 bytes.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}
