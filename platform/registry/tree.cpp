/*
 * Works on keys through one connection: it finds child keys by name, walks paths from a handle's
 * key, inserts and deletes keys, and appends the journal rows that change notification reads. A
 * volatile key carries the boot it was made in. One whose boot differs from bootId is reported as
 * deleted or not found, and finding such a child sets staleSeen so the next insert purges stale
 * keys first. A deletion journals a name change in the parent and a deletion of the key itself.
 * The free functions check a handle's access and copy data and names into caller buffers under the
 * Win32 size rules.
 */
#include "platform/registry/tree.h"

#include "platform/registry/names.h"
#include "platform/registry/notifier.h"

LONG RegistryTree::keyState(int64_t id, bool* isVolatile)
{
    RegistryStatement query(db, RegistrySql::KeyBoot);
    const LONG result = query.bind(1, id).row(ERROR_KEY_DELETED);
    if (result != ERROR_SUCCESS)
        return result;
    // A null boot column marks a non-volatile key. A volatile key of another boot counts as
    // deleted.
    if (!query.isNull(0) && query.text(0) != bootId)
        return ERROR_KEY_DELETED;
    if (isVolatile != nullptr)
        *isVolatile = !query.isNull(0);
    return ERROR_SUCCESS;
}

LONG RegistryTree::findChild(int64_t parent, std::string_view name, int64_t& child, bool* isVolatile)
{
    RegistryStatement query(db, RegistrySql::FindChild);
    const LONG result = query.bind(1, parent).bind(2, name).row(ERROR_FILE_NOT_FOUND);
    if (result != ERROR_SUCCESS)
        return result;
    // A volatile child of an earlier boot is reported as absent, and staleSeen lets insertKey
    // clear it before reusing the name.
    if (!query.isNull(1) && query.text(1) != bootId) {
        staleSeen = true;
        return ERROR_FILE_NOT_FOUND;
    }
    child = query.integer(0);
    if (isVolatile != nullptr)
        *isVolatile = !query.isNull(1);
    return ERROR_SUCCESS;
}

LONG RegistryTree::walk(const RegistryKey& from, const std::vector<std::string_view>& segments,
                        int64_t& id, std::string& path)
{
    id = from.id;
    path = from.path;
    for (const std::string_view segment : segments) {
        int64_t child = 0;
        const LONG result = findChild(id, segment, child);
        // A miss on the first segment checks the starting key itself. For example, if another
        // process deleted the handle's key, opening "B" below it gives ERROR_KEY_DELETED, not
        // ERROR_FILE_NOT_FOUND.
        if (result == ERROR_FILE_NOT_FOUND && id == from.id) {
            const LONG state = keyState(from.id);
            return state != ERROR_SUCCESS ? state : result;
        }
        if (result != ERROR_SUCCESS)
            return result;
        id = child;
        path = ChildRegistryPath(path, segment);
    }
    // With no segments the walk stays on the starting key, which must still be live.
    return segments.empty() ? keyState(id) : ERROR_SUCCESS;
}

LONG RegistryTree::insertKey(int64_t parent, std::string_view name, bool isVolatile, int64_t& id)
{
    // A volatile key of an earlier boot may still hold the name.
    if (staleSeen && !bootId.empty()) {
        // Purging first removes the stale key that would otherwise still hold the name in the
        // insert below.
        const LONG purged = purgeStaleKeys();
        if (purged != ERROR_SUCCESS)
            return purged;
    }
    const LONG result = RegistryStatement(db, RegistrySql::InsertKey)
                            .bind(1, parent)
                            .bind(2, name)
                            .bindOrNull(3, isVolatile ? &bootId : nullptr)
                            .done();
    if (result == ERROR_SUCCESS)
        id = db.lastInsertId();
    return result;
}

LONG RegistryTree::deleteKey(int64_t id, const std::string& path)
{
    DWORD children = 0;
    DWORD longest = 0;
    LONG result = childInfo(id, children, longest);
    if (result != ERROR_SUCCESS)
        return result;
    // Only a key without subkeys may be deleted.
    if (children != 0)
        return ERROR_ACCESS_DENIED;
    // Subkeys of an earlier boot must not outlive their parent.
    if (!bootId.empty())
        result = purgeStaleKeys();
    if (result == ERROR_SUCCESS)
        result = RegistryStatement(db, RegistrySql::DeleteKeyValues).bind(1, id).done();
    if (result == ERROR_SUCCESS)
        result = RegistryStatement(db, RegistrySql::DeleteKey).bind(1, id).done();
    if (result == ERROR_SUCCESS)
        result = journal(path.substr(0, path.rfind('\\')), REG_NOTIFY_CHANGE_NAME);
    if (result == ERROR_SUCCESS)
        result = journal(path, kRegistryKeyDeletedChange);
    return result;
}

LONG RegistryTree::childInfo(int64_t parent, DWORD& count, DWORD& maxNameLength)
{
    RegistryStatement query(db, RegistrySql::ChildInfo);
    const LONG result = query.bind(1, parent).bind(2, bootId).row(ERROR_BADDB);
    if (result == ERROR_SUCCESS) {
        count = static_cast<DWORD>(query.integer(0));
        maxNameLength = static_cast<DWORD>(query.integer(1));
    }
    return result;
}

LONG RegistryTree::journal(const std::string& path, int64_t change)
{
    return RegistryStatement(db, RegistrySql::AppendJournal).bind(1, path).bind(2, change).done();
}

LONG RegistryTree::purgeStaleKeys()
{
    LONG result = RegistryStatement(db, RegistrySql::PurgeStaleValues).bind(1, bootId).done();
    if (result == ERROR_SUCCESS)
        result = RegistryStatement(db, RegistrySql::PurgeStaleKeys).bind(1, bootId).done();
    // Cleared even when the purge failed.
    staleSeen = false;
    return result;
}

LONG FindRegistryKeyFor(HKEY key, REGSAM needed, std::shared_ptr<const RegistryKey>& found)
{
    found = FindRegistryKey(key);
    if (found == nullptr)
        return ERROR_INVALID_HANDLE;
    // Every needed bit must be granted. For example, a KEY_READ handle (0x20019) asking for
    // KEY_SET_VALUE (0x2) gives 0, so ERROR_ACCESS_DENIED.
    return (found->access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG CopyRegistryData(std::string_view stored, BYTE* data, DWORD* dataSize)
{
    // With no size pointer nothing is copied or reported.
    if (dataSize == nullptr)
        return ERROR_SUCCESS;
    const auto size = static_cast<DWORD>(stored.size());
    // With data null only the size is reported. With a 4-byte buffer for 6 stored bytes, the
    // result is ERROR_MORE_DATA and *dataSize becomes 6.
    if (data != nullptr && *dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    if (data != nullptr)
        stored.copy(reinterpret_cast<char*>(data), size);
    *dataSize = size;
    return ERROR_SUCCESS;
}

LONG CopyRegistryName(std::string_view stored, char* name, DWORD* nameLength)
{
    // The buffer must also fit the NUL: a 5-character name needs a length of 6. On ERROR_MORE_DATA
    // the length is left unchanged.
    if (stored.size() >= *nameLength)
        return ERROR_MORE_DATA;
    stored.copy(name, stored.size());
    name[stored.size()] = '\0';
    *nameLength = static_cast<DWORD>(stored.size());
    return ERROR_SUCCESS;
}
