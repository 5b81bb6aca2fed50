// Reading, writing, deleting and enumerating values.
#include "platform/registry/registry.h"

#include "platform/registry/names.h"
#include "platform/registry/tree.h"

namespace {

// A missing row means the key is gone when the key itself no longer exists.
LONG MissingUnlessDeleted(RegistryConnection& db, const RegistryKey& key, LONG missing)
{
    // Runs on the caller's read or write connection, so a missing row and the key's state come
    // from the same read. If the key was deleted after the handle was opened, the caller gets that
    // state (such as ERROR_KEY_DELETED) instead of ERROR_FILE_NOT_FOUND or ERROR_NO_MORE_ITEMS.
    const LONG state = RegistryTree(db, key.store->bootId()).keyState(key.id);
    return state != ERROR_SUCCESS ? state : missing;
}

// The key and its access right are checked before the value name, so a handle lacking the right
// fails with that status even when the name is also bad.
LONG FindValue(HKEY key, REGSAM needed, const char* valueName, std::shared_ptr<const RegistryKey>& found,
               std::string_view& name)
{
    const LONG status = FindRegistryKeyFor(key, needed, found);
    return status != ERROR_SUCCESS ? status : CheckRegistryValueName(valueName, name);
}

// Runs change(db, key id, name) in one write on a key that still exists, and records the change.
template <class Change>
LONG ChangeValue(HKEY key, const char* valueName, Change&& change)
{
    std::shared_ptr<const RegistryKey> found;
    std::string_view name;
    // KEY_SET_VALUE is the right checked for both setting and deleting a value, since both callers
    // go through here.
    const LONG status = FindValue(key, KEY_SET_VALUE, valueName, found, name);
    if (status != ERROR_SUCCESS)
        return status;
    RegistryStore& store = *found->store;
    // The state check, the change and the journal entry share one write callback on the same
    // connection. A key deleted after its handle was opened therefore gets its deleted state
    // rather than a value row under a gone id.
    return store.write([&](RegistryConnection& db) {
        RegistryTree tree(db, store.bootId());
        LONG result = tree.keyState(found->id);
        if (result == ERROR_SUCCESS)
            result = change(db, found->id, name);
        // A failed change returns without a journal entry, so notification only ever sees changes
        // that took effect.
        return result != ERROR_SUCCESS ? result : tree.journal(found->path, REG_NOTIFY_CHANGE_LAST_SET);
    });
}

}  // namespace

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize)
{
    // data without dataSize is refused, but null data with a dataSize asks only for the size,
    // which CopyRegistryData reports.
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr))
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const RegistryKey> found;
    std::string_view name;
    const LONG status = FindValue(key, KEY_QUERY_VALUE, valueName, found, name);
    if (status != ERROR_SUCCESS)
        return status;
    return found->store->read([&](RegistryConnection& db) {
        RegistryStatement query(db, RegistrySql::QueryValue);
        // row() is given the status to return when no row matches, which tells a missing value
        // apart from a query failure.
        const LONG row = query.bind(1, found->id).bind(2, name).row(ERROR_FILE_NOT_FOUND);
        if (row == ERROR_FILE_NOT_FOUND)
            return MissingUnlessDeleted(db, *found, row);
        if (row != ERROR_SUCCESS)
            return row;
        // The type is written before the data copy, so it is set even when the copy returns
        // ERROR_MORE_DATA.
        if (type != nullptr)
            *type = static_cast<DWORD>(query.integer(0));
        return CopyRegistryData(query.blob(1), data, dataSize);
    });
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize)
{
    // Null data is accepted only together with dataSize 0.
    if (reserved != 0 || (data == nullptr && dataSize != 0))
        return ERROR_INVALID_PARAMETER;
    return ChangeValue(key, valueName, [&](RegistryConnection& db, int64_t id, std::string_view name) {
        return RegistryStatement(db, RegistrySql::SetValue)
            .bind(1, id)
            .bind(2, name)
            .bind(3, static_cast<int64_t>(type))
            .bindBlob(4, data, dataSize)
            .done();
    });
}

LONG RegDeleteValueA(HKEY key, const char* valueName)
{
    return ChangeValue(key, valueName, [](RegistryConnection& db, int64_t id, std::string_view name) {
        // changes() counts the rows the delete removed. A count of 0 means no value of that name:
        // it is reported as ERROR_FILE_NOT_FOUND, and ChangeValue then writes no journal entry.
        const LONG result = RegistryStatement(db, RegistrySql::DeleteValue).bind(1, id).bind(2, name).done();
        return result == ERROR_SUCCESS && db.changes() == 0 ? ERROR_FILE_NOT_FOUND : result;
    });
}

LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataSize)
{
    // name and nameLength are required here, unlike data, because every enumerated entry reports
    // its name.
    if (name == nullptr || nameLength == nullptr || reserved != nullptr ||
        (data != nullptr && dataSize == nullptr))
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const RegistryKey> found;
    const LONG status = FindRegistryKeyFor(key, KEY_QUERY_VALUE, found);
    if (status != ERROR_SUCCESS)
        return status;
    return found->store->read([&](RegistryConnection& db) {
        RegistryStatement query(db, RegistrySql::EnumValue);
        // index is bound as EnumValue's second parameter. No row at that index gives
        // ERROR_NO_MORE_ITEMS, or the key's deleted state when the key itself is gone.
        const LONG row = query.bind(1, found->id).bind(2, static_cast<int64_t>(index)).row(ERROR_NO_MORE_ITEMS);
        if (row == ERROR_NO_MORE_ITEMS)
            return MissingUnlessDeleted(db, *found, row);
        if (row != ERROR_SUCCESS)
            return row;
        // The name is copied first, so a name buffer that is too small returns ERROR_MORE_DATA
        // before type or data are touched.
        const LONG copied = CopyRegistryName(query.text(0), name, nameLength);
        if (copied != ERROR_SUCCESS)
            return copied;
        if (type != nullptr)
            *type = static_cast<DWORD>(query.integer(1));
        return CopyRegistryData(query.blob(2), data, dataSize);
    });
}
