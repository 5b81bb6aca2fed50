// Enumerating subkeys and counting what a key holds.
#include "platform/registry/registry.h"

#include "platform/registry/tree.h"

namespace {

// The store keeps no class names: an empty one is reported.
LONG EmptyClass(char* keyClass, DWORD* classLength)
{
    // A class buffer without a length is refused. The terminator is written only when the buffer
    // has room for it, and the reported length is always 0.
    if (keyClass != nullptr && classLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (keyClass != nullptr && *classLength > 0)
        keyClass[0] = '\0';
    if (classLength != nullptr)
        *classLength = 0;
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved,
                   char* keyClass, DWORD* classLength, FILETIME* lastWriteTime)
{
    // A reserved pointer or a last-write time is refused; the class outputs are optional.
    if (name == nullptr || nameLength == nullptr || reserved != nullptr || lastWriteTime != nullptr)
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const RegistryKey> found;
    const LONG status = FindRegistryKeyFor(key, KEY_ENUMERATE_SUB_KEYS, found);
    if (status != ERROR_SUCCESS)
        return status;
    RegistryStore& store = *found->store;
    return store.read([&](RegistryConnection& db) {
        RegistryStatement query(db, RegistrySql::EnumChild);
        // The parameters are the parent key's id, this boot's identity and the zero-based index;
        // the query yields the child's name in column 0.
        const LONG row = query.bind(1, found->id)
                             .bind(2, store.bootId())
                             .bind(3, static_cast<int64_t>(index))
                             .row(ERROR_NO_MORE_ITEMS);
        // An index past the end can also mean the key itself is gone, so keyState's error wins
        // over ERROR_NO_MORE_ITEMS when the key is no longer valid.
        if (row == ERROR_NO_MORE_ITEMS) {
            const LONG state = RegistryTree(db, store.bootId()).keyState(found->id);
            return state != ERROR_SUCCESS ? state : row;
        }
        if (row != ERROR_SUCCESS)
            return row;
        // The class is filled only after the name was copied successfully.
        const LONG copied = CopyRegistryName(query.text(0), name, nameLength);
        return copied != ERROR_SUCCESS ? copied : EmptyClass(keyClass, classLength);
    });
}

LONG RegQueryInfoKeyA(HKEY key, char* keyClass, DWORD* classLength, DWORD* reserved,
                      DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values,
                      DWORD* maxValueNameLength, DWORD* maxValueLength,
                      DWORD* securityDescriptorSize, FILETIME* lastWriteTime)
{
    if (reserved != nullptr || securityDescriptorSize != nullptr || lastWriteTime != nullptr ||
        (keyClass != nullptr && classLength == nullptr))
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const RegistryKey> found;
    const LONG status = FindRegistryKeyFor(key, KEY_QUERY_VALUE, found);
    if (status != ERROR_SUCCESS)
        return status;
    RegistryStore& store = *found->store;
    return store.read([&](RegistryConnection& db) {
        RegistryTree tree(db, store.bootId());
        DWORD children = 0;
        DWORD longestChild = 0;
        // The key's own state is checked first, so a deleted key reports its error instead of zero
        // counts.
        LONG result = tree.keyState(found->id);
        if (result == ERROR_SUCCESS)
            result = tree.childInfo(found->id, children, longestChild);
        if (result != ERROR_SUCCESS)
            return result;
        RegistryStatement query(db, RegistrySql::ValueInfo);
        // ValueInfo must yield a row (columns: count, longest name, longest data); having none is
        // reported as a damaged store.
        result = query.bind(1, found->id).row(ERROR_BADDB);
        if (result != ERROR_SUCCESS)
            return result;
        // Outputs are written only after every query has succeeded, so a failure leaves the
        // caller's variables untouched.
        if (subKeys != nullptr)
            *subKeys = children;
        if (maxSubKeyLength != nullptr)
            *maxSubKeyLength = longestChild;
        // No class names are kept, so the longest is 0.
        if (maxClassLength != nullptr)
            *maxClassLength = 0;
        if (values != nullptr)
            *values = static_cast<DWORD>(query.integer(0));
        if (maxValueNameLength != nullptr)
            *maxValueNameLength = static_cast<DWORD>(query.integer(1));
        if (maxValueLength != nullptr)
            *maxValueLength = static_cast<DWORD>(query.integer(2));
        return EmptyClass(keyClass, classLength);
    });
}
