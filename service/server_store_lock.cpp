#include "service/server_store_lock.h"

#include "platform/file_lock.h"
#include "platform/registry/registry.h"
#include "platform/service/service.h"
#include "service/console_write.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// Used by the service thread only.
std::unique_ptr<FileLock> storeLock;
std::string lockedPath;

}  // namespace

bool LockStoreForThisServer()
{
    const std::string path = RegistryStorePath() + ".server-lock";
    if (storeLock != nullptr && lockedPath == path)
        return true;
    storeLock.reset();
    int error = 0;
    storeLock = FileLock::TryExclusive(path, error);
    if (storeLock != nullptr) {
        lockedPath = path;
        return true;
    }
    const std::string reason =
        FileLock::HeldElsewhere(error)
            ? "another VerimondServer runs on the registry store " + RegistryStorePath() + " (it holds " + path + ")"
            : "the lock file " + path + " of the registry store cannot be used: " + std::strerror(error);
    ConsoleWrite(("The server does not start: " + reason + ".\n").c_str());
    SetServiceStopReason("the server did not start: " + reason);
    return false;
}

void UnlockStoreForThisServer()
{
    storeLock.reset();
    lockedPath.clear();
}
