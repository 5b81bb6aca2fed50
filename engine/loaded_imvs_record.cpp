#include "engine/loaded_imvs_record.h"

#include "foundation/registry_settings.h"

#include <map>
#include <mutex>
#include <string>

namespace {

constexpr const char kLoadedImvsPath[] = "\\\\HKLM\\Software\\Corvane\\Verimond Server\\LoadedIMVs";

// The owner of every subkey this process created since the record was last emptied, by the
// name folded to lower case (subkey names compare without regard to case). The lock is held
// across each registry change, so a late removal cannot interleave with a new load's records.
struct RecordOwners {
    std::mutex lock;
    std::map<std::string, const void*> byName;
};

// Never destroyed: IMV objects may still go during static destruction.
RecordOwners& Owners()
{
    static RecordOwners& owners = *new RecordOwners;
    return owners;
}

std::string Folded(const char* name)
{
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

LONG CreateKey(HKEY parent, const char* path, DWORD options, ovqWindowsRegistryKey& key)
{
    HKEY created = nullptr;
    DWORD disposition = 0;
    const LONG status =
        RegCreateKeyExA(parent, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &created, &disposition);
    if (status == ERROR_SUCCESS)
        key = ovqWindowsRegistryKey(created, true);
    return status;
}

}  // namespace

LONG OpenLoadedImvsRecord(ovqWindowsRegistryKey& record)
{
    ovqWindowsRegistryKey root;
    const std::string path = ovqParseRegistryPath(kLoadedImvsPath, root);
    if (root.key == nullptr)
        return ERROR_BAD_PATHNAME;
    // The product key is made non-volatile first: created along with the volatile record, it
    // would be volatile too, and the settings later saved in it would not survive a restart.
    const size_t leaf = path.rfind('\\');
    ovqWindowsRegistryKey product;
    LONG status = CreateKey(root.key, path.substr(0, leaf).c_str(), REG_OPTION_NON_VOLATILE, product);
    if (status == ERROR_CHILD_MUST_BE_VOLATILE)
        status = CreateKey(root.key, path.substr(0, leaf).c_str(), REG_OPTION_VOLATILE, product);
    if (status != ERROR_SUCCESS)
        return status;

    RecordOwners& owners = Owners();
    std::lock_guard<std::mutex> guard(owners.lock);
    HKEY created = nullptr;
    DWORD disposition = 0;
    status = RegCreateKeyExA(product.key, path.substr(leaf + 1).c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, &created, &disposition);
    if (!ovqWindowsRegistryKey::checkResult(status))
        return status;
    record = ovqWindowsRegistryKey(created, true);
    owners.byName.clear();
    if (disposition == REG_OPENED_EXISTING_KEY)
        record.deleteAllSubKeys();
    return ERROR_SUCCESS;
}

void DisownLoadedImvRecords()
{
    RecordOwners& owners = Owners();
    std::lock_guard<std::mutex> guard(owners.lock);
    owners.byName.clear();
}

void AddLoadedImvRecord(ovqWindowsRegistryKey& record, const char* imvName, const void* owner)
{
    RecordOwners& owners = Owners();
    std::lock_guard<std::mutex> guard(owners.lock);
    ovqWindowsRegistryKey subkey;
    LONG status = CreateKey(record.key, imvName, REG_OPTION_NON_VOLATILE, subkey);
    if (status == ERROR_CHILD_MUST_BE_VOLATILE)
        status = CreateKey(record.key, imvName, REG_OPTION_VOLATILE, subkey);
    if (status == ERROR_SUCCESS)
        owners.byName[Folded(imvName)] = owner;
    else
        LogFailedStoreWrite(("the loaded IMV record of " + std::string(imvName)).c_str(), status);
}

void RemoveLoadedImvRecord(const char* imvName, const void* owner)
{
    RecordOwners& owners = Owners();
    std::lock_guard<std::mutex> guard(owners.lock);
    const auto found = owners.byName.find(Folded(imvName));
    if (found == owners.byName.end() || found->second != owner)
        return;
    owners.byName.erase(found);
    ovqWindowsRegistryKey root;
    const char* path = ovqParseRegistryPath(kLoadedImvsPath, root);
    HKEY record = nullptr;
    if (root.key == nullptr || RegOpenKeyExA(root.key, path, 0, KEY_ALL_ACCESS, &record) != ERROR_SUCCESS)
        return;
    ovqWindowsRegistryKey recordKey(record, true);
    const LONG status = RegDeleteKeyA(recordKey.key, imvName);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        LogFailedStoreWrite(("the removal of the loaded IMV record of " + std::string(imvName)).c_str(), status);
}
