/*
 * Keeps one store object per process for the path and boot id the environment names, and replaces
 * it when either changes, when the path names another file, or in a child after fork. Each call
 * borrows a connection through a Lease: the thread's group connection when the thread has a group
 * open on this same store, otherwise an idle pooled one or a newly opened one whose file is
 * checked against the first connection's. A write runs as its own transaction or as a savepoint
 * inside the group. A successful commit checkpoints the log and nudges the notifier. The
 * thread-local group holds its store, connection and nesting depth until the outermost commit or
 * rollback.
 */
#include "platform/registry/store.h"

#include "platform/private_folders.h"
#include "platform/registry/notifier.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// giveBack closes any connection beyond this count instead of pooling it.
constexpr size_t kMaxIdleConnections = 32;
// The journal keeps the rows of about this many recent changes for change notification.
constexpr int64_t kJournalRows = 4096;

// The calling thread's transaction group.
struct ThreadGroup {
    // Holds the group's store alive even after current() has replaced it, so the outermost commit
    // or rollback still reaches the right pool.
    std::shared_ptr<RegistryStore> store;
    std::unique_ptr<RegistryConnection> connection;
    // Zero means no group; each nested RegBeginTransaction adds one level, which is a savepoint.
    int depth = 0;
    // Set when SQLite ended the group's transaction after a failed write: the group is lost.
    LONG failure = ERROR_SUCCESS;

    ~ThreadGroup()
    {
        // A thread that exits with a group open hands it to rollbackGroup; at depth 1 that rolls
        // the transaction back and returns the connection to the pool.
        if (depth > 0)
            RegistryStore::rollbackGroup();
    }
};

// One group per thread, destroyed when the thread exits.
thread_local ThreadGroup group;

// Process-wide record of the settings that made the current store; every field is guarded by lock.
struct CurrentStore {
    std::mutex lock;
    std::string path;
    // VERIMOND_BOOT_ID as read; empty when it is unset.
    std::string bootOverride;
    std::shared_ptr<RegistryStore> store;
    // Stores inherited through fork: never touched again, never destroyed.
    std::vector<std::shared_ptr<RegistryStore>> abandoned;
};

CurrentStore& CurrentStoreHolder()
{
    // Outlives static destruction: threads may still call in while the process exits.
    static CurrentStore* instance = new CurrentStore;
    return *instance;
}

// getline drops the newline. When the file cannot be read the id stays empty, which bootId()
// reports as an unknown boot.
std::string ReadBootId()
{
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(file, id);
    return id;
}

// Maps an errno from folder creation or open. For example EROFS gives ERROR_ACCESS_DENIED, ENOSPC
// gives ERROR_DISK_FULL, and anything else, ENOENT included, gives ERROR_CANTOPEN.
LONG ErrorFromErrno(int code)
{
    if (code == EACCES || code == EPERM || code == EROFS)
        return ERROR_ACCESS_DENIED;
    return code == ENOSPC ? ERROR_DISK_FULL : ERROR_CANTOPEN;
}

// Creates the missing folders and the file, for their owner only. A write-ahead log and its
// index beside a missing file belong to a file that is gone: they would be taken for the new one's.
LONG CreateStoreFile(const std::string& path)
{
    struct stat info {};
    // Any existing entry counts as the file; its log files are then left alone.
    if (stat(path.c_str(), &info) == 0)
        return ERROR_SUCCESS;
    unlink((path + "-wal").c_str());
    unlink((path + "-shm").c_str());
    // Returns 0 or an errno-style code, mapped the same way as a failed open.
    const int folders = CreatePrivateFolders(path);
    if (folders != 0)
        return ErrorFromErrno(folders);
    // Without O_EXCL, a file another process creates between the stat and this open is simply
    // opened. The descriptor is closed at once because only the file's existence is needed here.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return ErrorFromErrno(errno);
    close(fd);
    return ERROR_SUCCESS;
}

// Registered with atexit by current(), once per process tree.
void ReleaseAtExit()
{
    RegistryStore::release();
}

}  // namespace

const char* RegistryStore::configuredPath()
{
    const char* setting = getenv("VERIMOND_REGISTRY");
    // An empty setting counts as unset.
    return setting != nullptr && *setting != '\0' ? setting : RegistryDefaultStorePath();
}

std::shared_ptr<RegistryStore> RegistryStore::current()
{
    const char* path = configuredPath();
    const char* bootSetting = getenv("VERIMOND_BOOT_ID");
    const char* bootOverride = bootSetting != nullptr ? bootSetting : "";

    CurrentStore& holder = CurrentStoreHolder();
    // Declared before the guard so the old store is destroyed after holder.lock is released, and
    // its connections and notifier close outside that lock.
    std::shared_ptr<RegistryStore> replaced;
    std::lock_guard<std::mutex> guard(holder.lock);
    if (holder.store != nullptr) {
        // A store made before fork is set aside rather than released, so the child never runs a
        // destructor on the parent's connections.
        if (!holder.store->belongsToThisProcess())
            holder.abandoned.push_back(std::move(holder.store));
        else if (holder.path == path && holder.bootOverride == bootOverride && holder.store->stillAtPath())
            return holder.store;
    } else if (holder.abandoned.empty()) {
        // atexit handlers are inherited across fork, so the handler is added only when neither a
        // store nor an abandoned one exists, that is, at the first store of the process tree.
        std::atexit(ReleaseAtExit);
    }
    replaced = std::move(holder.store);
    holder.path = path;
    holder.bootOverride = bootOverride;
    // A non-empty override wins over the kernel's boot id.
    holder.store = std::make_shared<RegistryStore>(path, *bootOverride != '\0' ? bootOverride : ReadBootId());
    return holder.store;
}

RegistryStore::RegistryStore(std::string path, std::string bootId)
    : storePath(std::move(path)), boot(std::move(bootId)), owner(getpid())
{
}

RegistryStore::~RegistryStore() = default;

void RegistryStore::release()
{
    CurrentStore& holder = CurrentStoreHolder();
    std::lock_guard<std::mutex> guard(holder.lock);
    // Only idle connections and the notifier are closed, and watches are not fired. Connections
    // held by leases or groups stay open.
    if (holder.store != nullptr && holder.store->belongsToThisProcess())
        holder.store->closeAll(false);
}

bool RegistryStore::belongsToThisProcess() const
{
    return owner == getpid();
}

bool RegistryStore::stillAtPath()
{
    // Once set, gone stays set, so a left store never comes back.
    if (gone.load())
        return false;
    // Before any connection has recorded its file there is nothing to compare, so the store counts
    // as still at its path.
    if (!fileKnown.load(std::memory_order_acquire) || SameFile(FileIdentityOf(storePath), file))
        return true;
    leave();
    return false;
}

void RegistryStore::leave()
{
    // exchange makes closeAll run once even when several threads find the file changed together.
    if (!gone.exchange(true))
        closeAll(true);
}

void RegistryStore::closeAll(bool fire)
{
    // The idle connections and the notifier are moved out under their locks and destroyed on
    // return, outside both locks. Leased connections are not closed here; giveBack refuses them
    // once gone is set.
    std::vector<std::unique_ptr<RegistryConnection>> closing;
    {
        std::lock_guard<std::mutex> guard(poolLock);
        closing.swap(idle);
    }
    std::unique_ptr<RegistryNotifier> stopping;
    {
        std::lock_guard<std::mutex> guard(notifierLock);
        stopping = std::move(changeNotifier);
    }
    // Watches fire before the notifier is destroyed, as they would for a deleted key.
    if (stopping != nullptr && fire)
        stopping->fireAll();
}

RegistryStore::Lease::Lease(RegistryStore& store) : store(store)
{
    if (!store.stillAtPath()) {
        status = ERROR_KEY_DELETED;
    } else if (group.depth > 0 && group.store.get() == &store) {
        connection = group.connection.get();
        inGroup = true;
    } else {
        // On failure pooled stays null; read() and write() check status before touching
        // connection.
        status = store.take(pooled);
        connection = pooled.get();
    }
}

RegistryStore::Lease::~Lease()
{
    // A group connection is not returned here; it stays with the group.
    if (pooled != nullptr)
        store.giveBack(std::move(pooled));
}

LONG RegistryStore::take(std::unique_ptr<RegistryConnection>& connection)
{
    {
        std::lock_guard<std::mutex> guard(poolLock);
        if (!idle.empty()) {
            // The most recently returned connection is reused first. The pool lock is released
            // before any new connection opens.
            connection = std::move(idle.back());
            idle.pop_back();
            return ERROR_SUCCESS;
        }
    }
    return openConnection(connection);
}

void RegistryStore::giveBack(std::unique_ptr<RegistryConnection> connection)
{
    std::lock_guard<std::mutex> guard(poolLock);
    // A connection still in a transaction is closed rather than pooled, so an unfinished
    // transaction never carries over into another call.
    if (idle.size() < kMaxIdleConnections && !connection->inTransaction() && !gone.load())
        idle.push_back(std::move(connection));
}

LONG RegistryStore::openConnection(std::unique_ptr<RegistryConnection>& connection)
{
    LONG result = CreateStoreFile(storePath);
    if (result == ERROR_SUCCESS)
        result = RegistryConnection::open(storePath, connection);
    // The path changed while the connection opened: the store is left at its next use.
    if (result == ERROR_SUCCESS && !opensStoreFile(*connection)) {
        connection.reset();
        result = ERROR_KEY_DELETED;
    }
    return result;
}

bool RegistryStore::opensStoreFile(const RegistryConnection& connection)
{
    // The path is read before hasMoved is checked, so a change in between still makes the two
    // differ.
    const FileIdentity now = FileIdentityOf(storePath);
    if (connection.hasMoved())
        return false;
    std::lock_guard<std::mutex> guard(poolLock);
    // The first connection records the file. If the path names nothing at that moment, fileKnown
    // stays false and false is returned, so the next connection tries again.
    if (!fileKnown.load()) {
        file = now;
        fileKnown.store(now.exists(), std::memory_order_release);
        return now.exists();
    }
    return SameFile(now, file);
}

LONG RegistryStore::begin(RegistryConnection& db)
{
    LONG result = db.run(RegistrySql::Begin);
    if (result != ERROR_SUCCESS)
        return result;
    // Housekeeping goes in the transaction that already holds the write lock, so a writer waits
    // for the lock once. The journal is trimmed before this transaction's rows are written: a
    // large transaction never trims its own rows, which a notifier would take for lost history.
    bool purge = false;
    // With an empty boot id no purge is attempted, since no key can be told apart as stale.
    if (!boot.empty()) {
        std::lock_guard<std::mutex> guard(poolLock);
        purge = !purged;
    }
    // Volatile keys of an earlier boot are gone.
    if (purge)
        result = RegistryStatement(db, RegistrySql::PurgeStaleValues).bind(1, boot).done();
    if (purge && result == ERROR_SUCCESS)
        result = RegistryStatement(db, RegistrySql::PurgeStaleKeys).bind(1, boot).done();
    if (result == ERROR_SUCCESS)
        result = RegistryStatement(db, RegistrySql::TrimJournal).bind(1, kJournalRows).done();
    // Rolling back here means a failed begin never leaves the connection in a transaction.
    if (result != ERROR_SUCCESS) {
        if (db.inTransaction())
            db.run(RegistrySql::Rollback);
        return result;
    }
    // purged is set only after the purge succeeded, so a failed purge is retried at the next
    // write.
    if (purge) {
        std::lock_guard<std::mutex> guard(poolLock);
        purged = true;
    }
    return ERROR_SUCCESS;
}

LONG RegistryStore::beginWrite(Lease& lease)
{
    if (!lease.inGroup)
        return begin(*lease.connection);
    // A lost group refuses further writes with the failure that lost it, without touching the
    // connection.
    if (group.failure != ERROR_SUCCESS)
        return group.failure;
    // The savepoint lets a failing body be undone alone, keeping the group's earlier writes.
    return lease.connection->run(RegistrySql::Savepoint);
}

LONG RegistryStore::endWrite(Lease& lease, LONG result)
{
    RegistryConnection& db = *lease.connection;
    // Inside a group a failed body is rolled back to its savepoint. Nothing is committed and
    // watches are not nudged until the group's outermost commit.
    if (lease.inGroup) {
        if (result == ERROR_SUCCESS) {
            result = db.run(RegistrySql::Release);
        } else {
            db.run(RegistrySql::RollbackToSavepoint);
            db.run(RegistrySql::Release);
        }
        // If SQLite ended the group's transaction, the group is marked lost.
        // ERROR_REGISTRY_IO_FAILED covers the case where the release itself reported success.
        if (!db.inTransaction())
            group.failure = result != ERROR_SUCCESS ? result : ERROR_REGISTRY_IO_FAILED;
        return result;
    }
    if (result == ERROR_SUCCESS)
        result = db.run(RegistrySql::Commit);
    // Reached with a transaction still open when the body failed or the commit failed; either way
    // nothing from this write remains.
    if (db.inTransaction())
        db.run(RegistrySql::Rollback);
    if (result == ERROR_SUCCESS) {
        // The store's file alone holds what was written, soon after each commit.
        db.checkpoint();
        changed();
    }
    return result;
}

void RegistryStore::changed()
{
    // Taken under notifierLock so closeAll cannot destroy the notifier during the nudge.
    std::lock_guard<std::mutex> guard(notifierLock);
    if (changeNotifier != nullptr)
        changeNotifier->nudge();
}

LONG RegistryStore::watch(uintptr_t owner, const std::string& path, bool subtree, DWORD filter, HANDLE event)
{
    std::lock_guard<std::mutex> guard(notifierLock);
    // Checked under notifierLock, so once the store is left no new notifier is created.
    if (gone.load())
        return ERROR_KEY_DELETED;
    if (changeNotifier == nullptr) {
        std::unique_ptr<RegistryConnection> connection;
        // The notifier keeps its own connection, outside the pool.
        LONG result = openConnection(connection);
        if (result == ERROR_SUCCESS)
            result = RegistryNotifier::create(storePath, std::move(connection), changeNotifier);
        if (result != ERROR_SUCCESS)
            return result;
    }
    return changeNotifier->arm(owner, path, subtree, filter, event);
}

void RegistryStore::cancelWatches(uintptr_t owner)
{
    std::lock_guard<std::mutex> guard(notifierLock);
    if (changeNotifier != nullptr)
        changeNotifier->cancel(owner);
}

LONG RegistryStore::beginGroup()
{
    // A nested begin only adds a savepoint. A lost group refuses it with its stored failure, and
    // depth is unchanged.
    if (group.depth > 0) {
        if (group.failure != ERROR_SUCCESS)
            return group.failure;
        const LONG result = group.connection->run(RegistrySql::SavepointGroup);
        if (result == ERROR_SUCCESS)
            ++group.depth;
        return result;
    }
    // The outermost begin takes the store the environment names now; the group stays on that store
    // until it ends.
    std::shared_ptr<RegistryStore> store = current();
    std::unique_ptr<RegistryConnection> connection;
    LONG result = store->take(connection);
    if (result != ERROR_SUCCESS)
        return result;
    // A read-only connection cannot hold a write group. On any failure the connection goes back to
    // the pool and no group exists.
    result = connection->readOnly() ? ERROR_ACCESS_DENIED : store->begin(*connection);
    if (result != ERROR_SUCCESS) {
        store->giveBack(std::move(connection));
        return result;
    }
    group.store = std::move(store);
    group.connection = std::move(connection);
    group.depth = 1;
    group.failure = ERROR_SUCCESS;
    return ERROR_SUCCESS;
}

std::shared_ptr<RegistryStore> RegistryStore::endGroup()
{
    // The store is returned so the caller keeps it alive to nudge after the group fields are
    // cleared.
    std::shared_ptr<RegistryStore> store = std::move(group.store);
    store->giveBack(std::move(group.connection));
    group.depth = 0;
    group.failure = ERROR_SUCCESS;
    return store;
}

LONG RegistryStore::commitGroup()
{
    if (group.depth == 0)
        return ERROR_TRANSACTION_NOT_ACTIVE;
    // An inner commit only releases its level. Depth drops even when the group is lost, so each
    // begin still needs one matching commit or rollback; for example begin, begin, commit, commit
    // gives depth 2, then 1, then the real commit.
    if (group.depth > 1) {
        --group.depth;
        return group.failure != ERROR_SUCCESS ? group.failure
                                              : group.connection->run(RegistrySql::ReleaseGroup);
    }
    RegistryConnection& db = *group.connection;
    LONG result = group.failure;
    // A group begun on a file that has gone from the path since is not committed to it.
    if (result == ERROR_SUCCESS && !group.store->stillAtPath())
        result = ERROR_KEY_DELETED;
    if (result == ERROR_SUCCESS)
        result = db.run(RegistrySql::Commit);
    if (db.inTransaction())
        db.run(RegistrySql::Rollback);
    if (result == ERROR_SUCCESS)
        db.checkpoint();
    // The group is ended before the nudge, so watches fire only after the connection is back in
    // the pool.
    const std::shared_ptr<RegistryStore> store = endGroup();
    if (result == ERROR_SUCCESS)
        store->changed();
    return result;
}

LONG RegistryStore::rollbackGroup()
{
    if (group.depth == 0)
        return ERROR_TRANSACTION_NOT_ACTIVE;
    RegistryConnection& db = *group.connection;
    // An inner rollback undoes only the writes since its matching begin. In a lost group there is
    // no savepoint left, so only depth drops.
    if (group.depth > 1) {
        --group.depth;
        if (group.failure == ERROR_SUCCESS) {
            db.run(RegistrySql::RollbackToGroup);
            db.run(RegistrySql::ReleaseGroup);
        }
        // An inner rollback reports success even in a lost group; the failure surfaces at the
        // outermost commit.
        return ERROR_SUCCESS;
    }
    if (db.inTransaction())
        db.run(RegistrySql::Rollback);
    endGroup();
    return ERROR_SUCCESS;
}
