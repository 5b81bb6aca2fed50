#include "foundation/kvq_key_file_report.h"

#include "foundation/kvq_key_file.h"
#include "foundation/server_log.h"
#include "platform/file.h"

#include <mutex>
#include <string>

namespace {

// What a look found: the file's path, then its keys, or the reason it cannot be used, and the
// permission bits of a file that other users may read (0 for one readable by its owner only).
struct KeyFileLook {
    std::string path;
    const KvqInstallationKeys* keys = nullptr;
    std::string fault;
    unsigned exposedMode = 0;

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
    AwaitWholeKvqKeyFile();
    KeyFileLook now;
    now.path = KvqKeyFilePath();
    now.keys = CurrentKvqInstallationKeys(&now.fault);
    if (now.keys != nullptr) {
        now.fault.clear();
        now.exposedMode = ExposedFileMode(now.path);
    }
    if (looked && now == last)
        return;
    const bool samePath = looked && last.path == now.path;
    if (!samePath || now.keys != last.keys || now.fault != last.fault) {
        if (now.keys == nullptr)
            WriteLog("TNCS", 1, "No stored secret can be read until the key file can be: %s", now.fault.c_str());
        else if (samePath && last.keys == nullptr)
            WriteLog("TNCS", 1, "The key file %s can be read again: the stored secrets are read with it",
                     now.path.c_str());
        else if (samePath)
            WriteLog("TNCS", 1, "The key file %s holds other keys now: the stored secrets are read with them",
                     now.path.c_str());
    }
    if (now.exposedMode != 0 && (!samePath || now.exposedMode != last.exposedMode))
        WriteLog("TNCS", 1,
                 "Warning: the key file %s can be read by other users (mode %04o): anyone who can read it can "
                 "decrypt the stored secrets; make it readable by its owner only (chmod 600)",
                 now.path.c_str(), now.exposedMode);
    last = now;
    looked = true;
}
