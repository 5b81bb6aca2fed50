// Opening, creating, closing and deleting keys.
#include "platform/registry/registry.h"

#include "platform/registry/names.h"
#include "platform/registry/tree.h"

namespace {

// These view bits are stripped from the access stored with a new handle; there is only one tree to
// choose.
constexpr REGSAM kIgnoredAccess = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

}  // namespace

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, PHKEY result)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options != 0)
        return ERROR_INVALID_PARAMETER;
    const std::shared_ptr<const RegistryKey> from = FindRegistryKey(key);
    if (from == nullptr)
        return ERROR_INVALID_HANDLE;
    std::vector<std::string_view> segments;
    // A null subKey is treated as an empty path.
    LONG status = SplitRegistryPath(subKey != nullptr ? subKey : "", segments);
    if (status != ERROR_SUCCESS)
        return status;
    // With no segments a root hands back itself and takes no table entry, which matches
    // RegCloseKey ignoring roots. A non-root handle gets a fresh handle to the same key.
    if (segments.empty() && IsPredefinedRegistryKey(key)) {
        *result = key;
        return ERROR_SUCCESS;
    }
    int64_t id = 0;
    std::string path;
    status = from->store->read([&](RegistryConnection& db) {
        return RegistryTree(db, from->store->bootId()).walk(*from, segments, id, path);
    });
    if (status == ERROR_SUCCESS)
        *result = AddRegistryKey(from->store, id, std::move(path), access & ~kIgnoredAccess);
    return status;
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* /*keyClass*/, DWORD options,
                     REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                     DWORD* disposition)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // REG_OPTION_VOLATILE is the only option accepted.
    if (subKey == nullptr || reserved != 0 || security != nullptr || (options & ~REG_OPTION_VOLATILE) != 0)
        return ERROR_INVALID_PARAMETER;
    const std::shared_ptr<const RegistryKey> from = FindRegistryKey(key);
    if (from == nullptr)
        return ERROR_INVALID_HANDLE;
    std::vector<std::string_view> segments;
    LONG status = SplitRegistryPath(subKey, segments);
    if (status != ERROR_SUCCESS)
        return status;
    if (segments.empty() && IsPredefinedRegistryKey(key)) {
        *result = key;
        if (disposition != nullptr)
            *disposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    }
    const bool makeVolatile = (options & REG_OPTION_VOLATILE) != 0;
    RegistryStore& store = *from->store;
    int64_t id = from->id;
    std::string path;
    bool created = false;
    status = store.write([&](RegistryConnection& db) {
        RegistryTree tree(db, store.bootId());
        // Reset inside the lambda so each run of it starts from the parent key, whatever an
        // earlier run left behind.
        id = from->id;
        path = from->path;
        created = false;
        bool parentVolatile = false;
        // The start key's state is checked at the top of the loop, so a deleted start key stops
        // before any insert. With no segments, its state is the result.
        LONG step = tree.keyState(id, &parentVolatile);
        for (const std::string_view segment : segments) {
            if (step != ERROR_SUCCESS)
                return step;
            int64_t child = 0;
            bool childVolatile = false;
            step = tree.findChild(id, segment, child, &childVolatile);
            if (step == ERROR_FILE_NOT_FOUND) {
                // Only creating a missing segment needs KEY_CREATE_SUB_KEY, checked on the
                // starting handle; keys that already exist are walked through without that check.
                if ((from->access & KEY_CREATE_SUB_KEY) == 0)
                    return ERROR_ACCESS_DENIED;
                // For example, below a volatile A, creating A\B without REG_OPTION_VOLATILE is
                // refused.
                if (parentVolatile && !makeVolatile)
                    return ERROR_CHILD_MUST_BE_VOLATILE;
                // Without the boot's identity a volatile key could never be told stale.
                if (makeVolatile && store.bootId().empty())
                    return ERROR_REGISTRY_IO_FAILED;
                step = tree.insertKey(id, segment, makeVolatile, child);
                if (step == ERROR_SUCCESS)
                    step = tree.journal(path, REG_NOTIFY_CHANGE_NAME);
                // A created child takes the requested volatility, so deeper missing segments are
                // checked against it.
                childVolatile = makeVolatile;
                // The disposition reports a new key when any segment was created, not only the
                // last.
                created = true;
            }
            id = child;
            path = ChildRegistryPath(path, segment);
            parentVolatile = childVolatile;
        }
        return step;
    });
    if (status != ERROR_SUCCESS)
        return status;
    *result = AddRegistryKey(from->store, id, std::move(path), access & ~kIgnoredAccess);
    if (disposition != nullptr)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key)
{
    // Closing a predefined root does nothing and succeeds.
    if (IsPredefinedRegistryKey(key))
        return ERROR_SUCCESS;
    const std::shared_ptr<const RegistryKey> closed = RemoveRegistryKey(key);
    if (closed == nullptr)
        return ERROR_INVALID_HANDLE;
    // Watches armed through this handle are cancelled by its token, so their events are released.
    if (closed->store->belongsToThisProcess())
        closed->store->cancelWatches(closed->token);
    return ERROR_SUCCESS;
}

LONG RegDeleteKeyA(HKEY key, const char* subKey)
{
    if (subKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    const std::shared_ptr<const RegistryKey> from = FindRegistryKey(key);
    if (from == nullptr)
        return ERROR_INVALID_HANDLE;
    std::vector<std::string_view> segments;
    const LONG status = SplitRegistryPath(subKey, segments);
    if (status != ERROR_SUCCESS)
        return status;
    // A predefined root itself can never be deleted.
    if (segments.empty() && IsPredefinedRegistryKey(key))
        return ERROR_ACCESS_DENIED;
    RegistryStore& store = *from->store;
    return store.write([&](RegistryConnection& db) {
        RegistryTree tree(db, store.bootId());
        int64_t id = 0;
        std::string path;
        const LONG found = tree.walk(*from, segments, id, path);
        // The target is resolved first; if it is missing, walk's error is returned and nothing is
        // deleted.
        return found != ERROR_SUCCESS ? found : tree.deleteKey(id, path);
    });
}

LONG RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD notifyFilter, HANDLE event,
                             BOOL asynchronous)
{
    // REG_NOTIFY_THREAD_AGNOSTIC is accepted in the filter but only these change bits are passed
    // to the watch.
    constexpr DWORD kChanges = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                              REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
    std::shared_ptr<const RegistryKey> watched;
    LONG status = FindRegistryKeyFor(key, KEY_NOTIFY, watched);
    if (status != ERROR_SUCCESS)
        return status;
    // Only asynchronous watches with an event are supported. The filter must name at least one
    // change kind and no unknown bits.
    if (asynchronous == FALSE || event == nullptr || (notifyFilter & kChanges) == 0 ||
        (notifyFilter & ~(kChanges | REG_NOTIFY_THREAD_AGNOSTIC)) != 0)
        return ERROR_INVALID_PARAMETER;
    RegistryStore& store = *watched->store;
    // The key must still exist, so a watch cannot be armed on a deleted key.
    status = store.read([&](RegistryConnection& db) { return RegistryTree(db, store.bootId()).keyState(watched->id); });
    if (status != ERROR_SUCCESS)
        return status;
    return store.watch(watched->token, watched->path, watchSubtree != FALSE, notifyFilter & kChanges, event);
}
