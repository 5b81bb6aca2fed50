/*
 * Runs vmdreg's list, get, set and delete commands against the Windows registry, and each command
 * returns an exit code. OpenKey turns a key name into an open handle through ovqParseRegistryPath,
 * ReadValue fetches a value's type and bytes, and the conversion to and from text comes from
 * registry_value_text. SetValue and DeleteKeyOrValue construct a RegistryTransaction before
 * opening the key and call commit only after the registry change has succeeded. Failed registry
 * calls go through Fail with exit code 1, and bad input goes through UsageError with exit code 2.
 */
#include "tools/vmdreg/vmdreg_commands.h"

#include "foundation/ovq_windows_registry_key.h"
#include "tools/vmdreg/registry_value_text.h"

#include <cstdio>
#include <vector>

namespace {

// When RegistryErrorMessage gives null, "Unknown error" is printed, and the status number is
// printed either way.
int Fail(const std::string& what, LONG status)
{
    const char* message = RegistryErrorMessage(status);
    fprintf(stderr, "vmdreg: %s: %s (error %d)\n", what.c_str(), message != nullptr ? message : "Unknown error",
            status);
    return kExitFailure;
}

int UsageError(const std::string& what, const std::string& reason)
{
    fprintf(stderr, "vmdreg: %s: %s\n", what.c_str(), reason.c_str());
    return kExitUsage;
}

// Opens (or creates) the named key; reports a failure and gives its exit code.
int OpenKey(const std::string& name, REGSAM access, bool create, ovqWindowsRegistryKey& key)
{
    // The name reaches ovqParseRegistryPath with a leading double backslash whether or not the
    // user typed one, so "HKLM\Software" becomes "\\HKLM\Software".
    const std::string path = name.compare(0, 2, "\\\\") == 0 ? name : "\\\\" + name;
    ovqWindowsRegistryKey root;
    const char* rest = ovqParseRegistryPath(path.c_str(), root);
    // A null root.key means the root part of the name was not recognised.
    if (root.key == nullptr)
        return UsageError(name, "unknown root key (HKLM, HKCU, HKCR, HKU, HKCC or their HKEY_ names)");
    HKEY opened = nullptr;
    // With create set, RegCreateKeyExA also makes any missing keys along the path, and makes them
    // non-volatile.
    const LONG status = create ? RegCreateKeyExA(root.key, rest, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                                                 &opened, nullptr)
                               : RegOpenKeyExA(root.key, rest, 0, access, &opened);
    if (status != ERROR_SUCCESS)
        return Fail(name, status);
    // The wrapper is told whether the handle differs from the root's; the two are equal when the
    // call hands back the root handle itself.
    key = ovqWindowsRegistryKey(opened, opened != root.key);
    return kExitSuccess;
}

// The first call only sizes the value. If the value grows before the read, the read returns
// ERROR_MORE_DATA with read set to the new size, and the loop retries: a value of 8 bytes that
// grows to 12 is read again into 12. Any other status ends the loop and is returned.
LONG ReadValue(HKEY key, const char* name, DWORD& type, std::vector<BYTE>& data)
{
    DWORD size = 0;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    // The value may grow between the calls.
    while (status == ERROR_SUCCESS) {
        data.resize(size);
        DWORD read = size;
        status = RegQueryValueExA(key, name, nullptr, &type, data.data(), &read);
        if (status == ERROR_SUCCESS) {
            // The read can return fewer bytes than asked for, so the vector is trimmed to what
            // came back.
            data.resize(read);
            return status;
        }
        if (status == ERROR_MORE_DATA) {
            size = read;
            status = ERROR_SUCCESS;
        }
    }
    return status;
}

}  // namespace

int ListKey(const std::string& keyName)
{
    ovqWindowsRegistryKey key;
    const int opened = OpenKey(keyName, KEY_READ, false, key);
    if (opened != kExitSuccess)
        return opened;
    LONG status = ERROR_SUCCESS;
    // One buffer holds both subkey names and value names, and length is reset before each call
    // because the API overwrites it.
    std::vector<char> name(REG_MAX_VALUE_NAME + 1);
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        status = RegEnumKeyExA(key.key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        // The loop stops at the first status that is not success, and only ERROR_NO_MORE_ITEMS
        // counts as a normal end.
        if (status != ERROR_SUCCESS)
            break;
        printf("%s\\\n", name.data());
    }
    if (status != ERROR_NO_MORE_ITEMS)
        return Fail(keyName, status);
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        status = RegEnumValueA(key.key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS)
            break;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
        status = ReadValue(key.key, name.data(), type, data);
        if (status != ERROR_SUCCESS)
            return Fail(keyName + ": value " + name.data(), status);
        // An empty name is the key's default value. Multi-strings are joined with the two
        // characters backslash and zero, so each value stays on one line.
        printf("%s\t%s\t%s\n", length == 0 ? "(Default)" : name.data(), RegistryTypeName(type).c_str(),
               FormatRegistryData(type, data, "\\0").c_str());
    }
    return status == ERROR_NO_MORE_ITEMS ? kExitSuccess : Fail(keyName, status);
}

int GetValue(const std::string& keyName, const std::string& name)
{
    ovqWindowsRegistryKey key;
    const int opened = OpenKey(keyName, KEY_QUERY_VALUE, false, key);
    if (opened != kExitSuccess)
        return opened;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    const LONG status = ReadValue(key.key, name.c_str(), type, data);
    if (status != ERROR_SUCCESS)
        return Fail(keyName + ": value " + name, status);
    // Here each string of a multi-string goes on its own line.
    printf("%s\n", FormatRegistryData(type, data, "\n").c_str());
    return kExitSuccess;
}

int SetValue(const std::string& keyName, const std::string& name, const std::string& typeName, const std::string& text)
{
    DWORD type = REG_NONE;
    // The type and data are checked before anything is changed, so bad input exits with 2 and
    // leaves the registry untouched.
    if (!ParseRegistryType(typeName, type))
        return UsageError(typeName, "vmdreg writes REG_SZ, REG_EXPAND_SZ, REG_DWORD and REG_BINARY");
    std::vector<BYTE> data;
    std::string reason;
    if (!ParseRegistryData(type, text, data, reason))
        return UsageError(text, reason);
    // A key made for a value that then cannot be written is not left behind.
    RegistryTransaction group;
    if (group.beginStatus() != ERROR_SUCCESS)
        return Fail(keyName, group.beginStatus());
    ovqWindowsRegistryKey key;
    // This creates the key if it is missing; an early return here or a failed write skips the
    // commit.
    const int opened = OpenKey(keyName, KEY_WRITE, true, key);
    if (opened != kExitSuccess)
        return opened;
    LONG status = RegSetValueExA(key.key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    // Commit runs only after a successful write, and a failed commit is reported like a failed
    // write.
    if (status == ERROR_SUCCESS)
        status = group.commit();
    return status == ERROR_SUCCESS ? kExitSuccess : Fail(keyName + ": value " + name, status);
}

int DeleteKeyOrValue(const std::string& keyName, const std::string* name)
{
    RegistryTransaction group;
    if (group.beginStatus() != ERROR_SUCCESS)
        return Fail(keyName, group.beginStatus());
    ovqWindowsRegistryKey key;
    const int opened = OpenKey(keyName, KEY_ALL_ACCESS, false, key);
    if (opened != kExitSuccess)
        return opened;
    LONG status = ERROR_SUCCESS;
    if (name != nullptr) {
        status = RegDeleteValueA(key.key, name->c_str());
    } else {
        // Its result is not checked; RegDeleteKeyA below fails while any subkey is left, and that
        // status is what gets reported.
        key.deleteAllSubKeys();
        // Whatever could not go keeps the key, and the group then puts everything back.
        status = RegDeleteKeyA(key.key, "");
    }
    if (status == ERROR_SUCCESS)
        status = group.commit();
    // The message names the value when one was given, and otherwise only the key.
    return status == ERROR_SUCCESS ? kExitSuccess
                                   : Fail(name != nullptr ? keyName + ": value " + *name : keyName, status);
}
