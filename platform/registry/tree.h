// The key tree on one connection: lookups that hide volatile keys of earlier boots, key creation
// and deletion, and the change journal that notification reads.
#pragma once

#include "platform/registry/handles.h"

#include <string>
#include <string_view>
#include <vector>

class RegistryTree {
public:
    RegistryTree(RegistryConnection& db, const std::string& bootId) : db(db), bootId(bootId) {}

    // ERROR_SUCCESS while the key exists, ERROR_KEY_DELETED after it was deleted.
    LONG keyState(int64_t id, bool* isVolatile = nullptr);
    // ERROR_FILE_NOT_FOUND when the key has no child of that name.
    LONG findChild(int64_t parent, std::string_view name, int64_t& child, bool* isVolatile = nullptr);
    // Opens the path below a key: its id and folded path. ERROR_KEY_DELETED when from is gone.
    LONG walk(const RegistryKey& from, const std::vector<std::string_view>& segments, int64_t& id,
              std::string& path);

    LONG insertKey(int64_t parent, std::string_view name, bool isVolatile, int64_t& id);
    // Deletes a key without subkeys, with its values. ERROR_ACCESS_DENIED when it has subkeys.
    LONG deleteKey(int64_t id, const std::string& path);
    LONG childInfo(int64_t parent, DWORD& count, DWORD& maxNameLength);
    // Records a change of the key at path (REG_NOTIFY_CHANGE_NAME or _LAST_SET).
    LONG journal(const std::string& path, int64_t change);

private:
    LONG purgeStaleKeys();

    RegistryConnection& db;
    const std::string& bootId;
    bool staleSeen = false;
};

// Finds key and checks that it was opened with the needed access right.
LONG FindRegistryKeyFor(HKEY key, REGSAM needed, std::shared_ptr<const RegistryKey>& found);

// Copies stored data out as the Win32 functions do: the size always, the data when it fits,
// ERROR_MORE_DATA with the needed size when it does not.
LONG CopyRegistryData(std::string_view stored, BYTE* data, DWORD* dataSize);

// Copies a name with its NUL; ERROR_MORE_DATA when the buffer of nameLength characters is too small.
LONG CopyRegistryName(std::string_view stored, char* name, DWORD* nameLength);
