/*
 * Maps HKEY values to the RegistryKey records they stand for. Predefined roots are recognised by
 * their number alone and built afresh on each lookup against the current store, with full access
 * and token 0. Opened keys get numbered tokens from a counter and live in one process-wide map.
 * Lookups take the map's lock shared, while adding and removing take it exclusively. A lookup
 * refuses a handle whose store does not belong to this process, and removal hands the record back
 * so the caller can still reach its store.
 */
#include "platform/registry/handles.h"

#include "platform/registry/names.h"

#include <shared_mutex>
#include <unordered_map>

namespace {

constexpr uintptr_t kFirstRoot = 0x80000000u;
// Indexed by the root handle's offset from kFirstRoot; the store's key id is the offset plus 1.
constexpr const char* kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                     "HKEY_USERS",        nullptr,             "HKEY_CURRENT_CONFIG"};
// Six entries; the null at offset 4 makes 0x80000004 fall in range yet count as no predefined
// root.
constexpr uintptr_t kRootCount = std::size(kRootNames);

struct HandleTable {
    std::shared_mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<const RegistryKey>> keys;
    // The first token handed out is 0x1000.
    uintptr_t next = 0x1000;
};

HandleTable& Handles()
{
    // Outlives static destruction, like the store.
    static HandleTable* table = new HandleTable;
    return *table;
}

}  // namespace

const char* PredefinedRegistryKeyName(HKEY key)
{
    const auto value = reinterpret_cast<uintptr_t>(key);
    // The >= test comes first so the unsigned subtraction cannot wrap. For example, 0x80000002
    // gives offset 2, "HKEY_LOCAL_MACHINE"; 0x80000004 gives the null entry.
    return value >= kFirstRoot && value - kFirstRoot < kRootCount ? kRootNames[value - kFirstRoot] : nullptr;
}

bool IsPredefinedRegistryKey(HKEY key)
{
    return PredefinedRegistryKeyName(key) != nullptr;
}

std::shared_ptr<const RegistryKey> FindRegistryKey(HKEY key)
{
    if (const char* root = PredefinedRegistryKeyName(key)) {
        // For example, HKEY_LOCAL_MACHINE (0x80000002) gives offset 2 and store id 3.
        const auto id = static_cast<int64_t>(reinterpret_cast<uintptr_t>(key) - kFirstRoot + 1);
        return std::make_shared<const RegistryKey>(
            RegistryKey{RegistryStore::current(), id, FoldRegistryName(root), KEY_ALL_ACCESS, 0});
    }
    HandleTable& table = Handles();
    std::shared_lock<std::shared_mutex> guard(table.lock);
    const auto found = table.keys.find(reinterpret_cast<uintptr_t>(key));
    // A handle whose store does not belong to this process is refused exactly as if it were not
    // open.
    if (found == table.keys.end() || !found->second->store->belongsToThisProcess())
        return nullptr;
    return found->second;
}

HKEY AddRegistryKey(std::shared_ptr<RegistryStore> store, int64_t id, std::string path, REGSAM access)
{
    HandleTable& table = Handles();
    std::unique_lock<std::shared_mutex> guard(table.lock);
    // Tokens step by 4: 0x1000, 0x1004, and so on. On reaching the root range, the counter jumps
    // to kFirstRoot + 0x100, so no token equals a predefined root's number.
    uintptr_t token = table.next;
    table.next += 4;
    if (table.next >= kFirstRoot && table.next < kFirstRoot + 0x100)
        table.next = kFirstRoot + 0x100;
    table.keys.emplace(token, std::make_shared<const RegistryKey>(
                                  RegistryKey{std::move(store), id, std::move(path), access, token}));
    return reinterpret_cast<HKEY>(token);
}

std::shared_ptr<const RegistryKey> RemoveRegistryKey(HKEY key)
{
    HandleTable& table = Handles();
    std::unique_lock<std::shared_mutex> guard(table.lock);
    const auto found = table.keys.find(reinterpret_cast<uintptr_t>(key));
    if (found == table.keys.end())
        return nullptr;
    // The record is moved out before the erase, so it outlives its map entry and reaches the
    // caller.
    std::shared_ptr<const RegistryKey> removed = std::move(found->second);
    table.keys.erase(found);
    return removed;
}
