#include "foundation/kvq_key_file_report.h"

#include "foundation/kvq_key_file.h"
#include "foundation/server_log.h"

#include <mutex>
#include <string>

namespace {

// What a look found: the file's path, then its keys, or the reason it cannot be used.
struct KeyFileLook {
    std::string path;
    const KvqInstallationKeys* keys = nullptr;
    std::string fault;

    bool operator==(const KeyFileLook&) const = default;
};

}  // namespace

void ReportKvqKeyFile()
{
    // Taken before the key file's own lock and the log lock.
    static std::mutex& lock = *new std::mutex;
    static auto& last = *new KeyFileLook;
    static bool looked = false;

    // Looked under the lock, so that two threads' looks are logged in the order they were made.
    std::lock_guard<std::mutex> guard(lock);
    KeyFileLook now;
    now.path = KvqKeyFilePath();
    now.keys = CurrentKvqInstallationKeys(&now.fault);
    if (now.keys != nullptr)
        now.fault.clear();
    if (looked && now == last)
        return;
    if (now.keys == nullptr)
        WriteLog("TNCS", 1, "No stored secret can be read until the key file can be: %s", now.fault.c_str());
    else if (looked && last.path == now.path && last.keys == nullptr)
        WriteLog("TNCS", 1, "The key file %s can be read again: the stored secrets are read with it",
                 now.path.c_str());
    else if (looked && last.path == now.path)
        WriteLog("TNCS", 1, "The key file %s holds other keys now: the stored secrets are read with them",
                 now.path.c_str());
    last = now;
    looked = true;
}
