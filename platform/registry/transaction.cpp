// The calling thread's transaction groups, the store's location and the result texts.
#include "platform/registry/registry.h"

#include "platform/registry/store.h"

// The group belongs to the calling thread; a nested call opens a savepoint level instead of a new
// transaction and needs its own commit or rollback.
LONG RegBeginTransaction()
{
    return RegistryStore::beginGroup();
}

// Only the outermost commit writes to the file and wakes watches; an inner one releases its level.
// Without a group it returns ERROR_TRANSACTION_NOT_ACTIVE.
LONG RegCommitTransaction()
{
    return RegistryStore::commitGroup();
}

// An inner rollback undoes its level only; the outermost discards the whole group and returns the
// connection to the pool.
LONG RegRollbackTransaction()
{
    return RegistryStore::rollbackGroup();
}

std::string RegistryStorePath()
{
    // Reads the environment on each call, so a changed VERIMOND_REGISTRY shows at once.
    return RegistryStore::configuredPath();
}

const char* RegistryErrorMessage(LONG code)
{
    switch (code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_INVALID_FUNCTION: return "Incorrect function.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_DISK_FULL: return "There is not enough space on the disk.";
    case ERROR_BAD_PATHNAME: return "The specified path is invalid.";
    case ERROR_BUSY: return "The requested resource is in use.";
    case ERROR_MORE_DATA: return "More data is available.";
    case ERROR_NO_MORE_ITEMS: return "No more data is available.";
    case ERROR_BADDB: return "The configuration registry database is corrupt.";
    case ERROR_BADKEY: return "The configuration registry key is invalid.";
    case ERROR_CANTOPEN: return "The configuration registry key could not be opened.";
    case ERROR_CANTREAD: return "The configuration registry key could not be read.";
    case ERROR_CANTWRITE: return "The configuration registry key could not be written.";
    case ERROR_REGISTRY_IO_FAILED:
        return "An I/O operation initiated by the registry failed unrecoverably.";
    case ERROR_KEY_DELETED:
        return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case ERROR_CHILD_MUST_BE_VOLATILE: return "Cannot create a stable subkey under a volatile parent key.";
    case ERROR_TRANSACTION_NOT_ACTIVE:
        return "The requested operation was made in the context of a transaction that is no longer active.";
    // Codes not listed give null.
    default: return nullptr;
    }
}
