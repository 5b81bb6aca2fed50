// The registry store of this process: its file, the boot its volatile keys belong to, a pool of
// connections, the calling thread's transaction group and the change notifier. A store is one
// file: once the path names another file (the store's was deleted, replaced or restored), the
// store is left and the path's file becomes a new store.
#pragma once

#include "platform/file_identity.h"
#include "platform/registry/connection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

class RegistryNotifier;

class RegistryStore {
public:
    // The store named by the environment now; a new one when VERIMOND_REGISTRY or
    // VERIMOND_BOOT_ID changed, when the path names another file, or in a child process after fork.
    static std::shared_ptr<RegistryStore> current();
    // Closes the current store's connections and its notifier (at exit), so that the last program
    // to close the store leaves no write-ahead log beside it.
    static void release();
    // The file the environment names now (see RegistryStorePath).
    static const char* configuredPath();

    RegistryStore(std::string path, std::string bootId);
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    const std::string& path() const { return storePath; }
    // Empty when the boot could not be told: volatile keys cannot be created then.
    const std::string& bootId() const { return boot; }
    // False in a child process: a store is not carried across fork.
    bool belongsToThisProcess() const;
    // False once the path names another file than the one this store opened, or none: the store
    // is then left (its calls fail with ERROR_KEY_DELETED and its watches fire).
    bool stillAtPath();

    // Runs body(connection) as one read.
    template <class Body>
    LONG read(Body&& body)
    {
        Lease lease(*this);
        return lease.status != ERROR_SUCCESS ? lease.status : body(*lease.connection);
    }
    // Runs body(connection) as one write: its own transaction, or a savepoint inside the calling
    // thread's group. A body that fails leaves nothing changed.
    template <class Body>
    LONG write(Body&& body)
    {
        Lease lease(*this);
        if (lease.status != ERROR_SUCCESS)
            return lease.status;
        const LONG started = beginWrite(lease);
        return started != ERROR_SUCCESS ? started : endWrite(lease, body(*lease.connection));
    }

    // The calling thread's group (RegBeginTransaction and the rest).
    static LONG beginGroup();
    static LONG commitGroup();
    static LONG rollbackGroup();

    // Arms a watch (RegistryNotifier::arm); the notifier is created at the first one.
    LONG watch(uintptr_t owner, const std::string& path, bool subtree, DWORD filter, HANDLE event);
    // Drops the watches armed through one handle.
    void cancelWatches(uintptr_t owner);

private:
    // A connection for one call: the thread's group connection, or one from the pool.
    struct Lease {
        explicit Lease(RegistryStore& store);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        RegistryStore& store;
        RegistryConnection* connection = nullptr;
        std::unique_ptr<RegistryConnection> pooled;
        bool inGroup = false;
        LONG status = ERROR_SUCCESS;
    };

    LONG take(std::unique_ptr<RegistryConnection>& connection);
    void giveBack(std::unique_ptr<RegistryConnection> connection);
    LONG openConnection(std::unique_ptr<RegistryConnection>& connection);
    // Records the file of the first connection; false when a connection has another one open.
    bool opensStoreFile(const RegistryConnection& connection);
    // Closes the idle connections and the notifier; with fire, the notifier's watches fire first.
    void closeAll(bool fire);
    void leave();
    // Begins a write transaction and does the store's housekeeping in it.
    LONG begin(RegistryConnection& db);
    LONG beginWrite(Lease& lease);
    LONG endWrite(Lease& lease, LONG result);
    void changed();
    // Gives the group's connection back and forgets the group; returns its store.
    static std::shared_ptr<RegistryStore> endGroup();

    const std::string storePath;
    const std::string boot;
    const pid_t owner;

    std::mutex poolLock;
    std::vector<std::unique_ptr<RegistryConnection>> idle;
    bool purged = false;
    // The file the connections have open, set once (under poolLock) by the first of them.
    std::atomic<bool> fileKnown{false};
    FileIdentity file;
    std::atomic<bool> gone{false};

    std::mutex notifierLock;
    std::unique_ptr<RegistryNotifier> changeNotifier;
};
