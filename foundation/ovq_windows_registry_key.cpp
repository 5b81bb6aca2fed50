#include "foundation/ovq_windows_registry_key.h"

#include "foundation/qlf_array.h"
#include "platform/string_compare.h"

#include <cstring>

namespace {

struct RootName {
    const char* name;
    HKEY key;
};

// Compared in this order among the names of the root name's length.
const RootName kRootNames[] = {
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_USERS", HKEY_USERS},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {"HKLM", HKEY_LOCAL_MACHINE},
    {"HKCU", HKEY_CURRENT_USER},
    {"HKCR", HKEY_CLASSES_ROOT},
    {"HKCC", HKEY_CURRENT_CONFIG},
    {"HKU", HKEY_USERS},
};

constexpr DWORD kSubKeyNameBuffer = 260;

}  // namespace

ovqWindowsRegistryKey& ovqWindowsRegistryKey::operator=(ovqWindowsRegistryKey& other)
{
    if (&other != this) {
        close();
        key = other.key;
        owned = other.owned;
        other.owned = false;
    }
    return *this;
}

void ovqWindowsRegistryKey::close()
{
    if (key != nullptr && owned)
        RegCloseKey(key);
    key = nullptr;
    owned = false;
}

bool ovqWindowsRegistryKey::checkResult(LONG status)
{
    return status == ERROR_SUCCESS;
}

bool ovqWindowsRegistryKey::deleteAllSubKeys()
{
    DWORD count = 0;
    if (!checkResult(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr)))
        return false;
    qlfArray<char> name;
    name.resize(kSubKeyNameBuffer);
    // From the last index down, so the indexes still to come stay valid as subkeys go.
    for (DWORD index = count; index-- > 0;) {
        DWORD length = kSubKeyNameBuffer;
        if (RegEnumKeyExA(key, index, name.getData(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        HKEY opened = nullptr;
        if (RegOpenKeyExA(key, name.getData(), 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS)
            continue;
        {
            ovqWindowsRegistryKey subKey(opened, true);
            subKey.deleteAllSubKeys();
        }
        // A subkey that cannot be deleted is left; one already gone is no failure.
        RegDeleteKeyA(key, name.getData());
    }
    return true;
}

const char* ovqParseRegistryPath(const char* path, ovqWindowsRegistryKey& rootKey)
{
    if (path == nullptr)
        return nullptr;
    if (path[0] != '\\' || path[1] != '\\')
        return path;
    const char* name = path + 2;
    const size_t length = strcspn(name, "\\");
    for (const RootName& root : kRootNames) {
        if (strlen(root.name) == length && StrCmpNICA(root.name, name, length) == 0) {
            ovqWindowsRegistryKey predefined(root.key, false);
            rootKey = predefined;
            return name[length] == '\\' ? name + length + 1 : name + length;
        }
    }
    return name;
}
