#include "foundation/server_log_settings.h"

#include "platform/registry.h"

namespace {

uint32_t ReadDwordSetting(HKEY key, const char* name)
{
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value) {
        return LogSettingMissing;
    }
    return value;
}

}  // namespace

bool ReadLogSettings(uint32_t& level, uint32_t& size)
{
    level = LogSettingMissing;
    size = LogSettingMissing;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    level = ReadDwordSetting(key, "LogLevel");
    size = ReadDwordSetting(key, "LogSize");
    RegCloseKey(key);
    return true;
}
