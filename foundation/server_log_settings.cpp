/*
 * Reads the log's two DWORD settings from the product key, opened read-only for each call.
 */
#include "foundation/server_log_settings.h"

#include "foundation/ovq_windows_registry_key.h"
#include "foundation/registry_settings.h"

namespace {

// Absent and wrongly typed values come back as kLogSettingMissing, and so does a stored DWORD
// equal to it.
uint32_t ReadDwordSetting(HKEY key, const char* name)
{
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD) {
        return kLogSettingMissing;
    }
    return value;
}

}  // namespace

bool ReadLogSettings(uint32_t& level, uint32_t& size)
{
    // Set before the open, so a failed open leaves both missing rather than stale.
    level = kLogSettingMissing;
    size = kLogSettingMissing;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    ovqWindowsRegistryKey product(key, true);
    level = ReadDwordSetting(product.key, "LogLevel");
    size = ReadDwordSetting(product.key, "LogSize");
    return true;
}
