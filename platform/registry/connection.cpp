/*
 * Opens the SQLite file behind the registry, creates its schema on first use, and prepares every
 * statement once for the life of the connection. RegistryStatement borrows one prepared statement
 * from the connection, binds its parameters and steps it. On destruction it resets the statement
 * and clears its bindings so the next user starts clean. SQLite status codes pass through
 * RegistryErrorFromSqlite into registry error codes, and the file's last errno separates
 * permission and full-disk failures from other I/O errors.
 */
#include "platform/registry/connection.h"

#include <sqlite3.h>

#include <cerrno>

namespace {

constexpr int kSchemaVersion = 1;
// Milliseconds a call waits on another connection's lock before SQLite reports busy, which maps to
// ERROR_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// Keys form a tree by parent id (0 above the roots); a volatile key carries the boot it belongs
// to. Names compare with NOCASE, so lookups, uniqueness and order ignore the case of ASCII letters.
// The journal records, per committed change, the folded path of the key whose subkeys (1) or
// values (4) changed, or that was deleted (0x100); change notification reads it.
constexpr const char* kSchemaSql = R"sql(
CREATE TABLE keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL COLLATE NOCASE,
    boot TEXT,
    UNIQUE(parent, name));
CREATE TABLE key_values(
    key INTEGER NOT NULL,
    name TEXT NOT NULL COLLATE NOCASE,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY(key, name)) WITHOUT ROWID;
CREATE TABLE journal(
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT NOT NULL,
    change INTEGER NOT NULL);
INSERT INTO keys(id, parent, name) VALUES
    (1, 0, 'HKEY_CLASSES_ROOT'), (2, 0, 'HKEY_CURRENT_USER'), (3, 0, 'HKEY_LOCAL_MACHINE'),
    (4, 0, 'HKEY_USERS'), (6, 0, 'HKEY_CURRENT_CONFIG');
PRAGMA user_version = 1;
)sql";

// Indexed by RegistrySql, so the order must match the enum, which the static_assert below checks
// only by count. The info queries measure names in bytes through CAST AS BLOB, and coalesce gives
// 0 for an empty key. Enumeration takes the index-th row in NOCASE order with LIMIT 1 OFFSET.
// TrimJournal keeps the newest ?1 entries: with a max seq of 1000 and ?1 = 100 it deletes seq 1 to
// 900. PurgeStaleValues finds the values through the stale keys, so it needs those keys still
// present.
constexpr const char* kStatementSql[] = {
    // FindChild
    "SELECT id, boot FROM keys WHERE parent = ?1 AND name = ?2",
    // KeyBoot
    "SELECT boot FROM keys WHERE id = ?1",
    // InsertKey
    "INSERT INTO keys(parent, name, boot) VALUES (?1, ?2, ?3)",
    // ChildInfo
    "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) FROM keys"
    " WHERE parent = ?1 AND (boot IS NULL OR boot = ?2)",
    // EnumChild
    "SELECT name FROM keys WHERE parent = ?1 AND (boot IS NULL OR boot = ?2)"
    " ORDER BY name LIMIT 1 OFFSET ?3",
    // DeleteKeyValues
    "DELETE FROM key_values WHERE key = ?1",
    // DeleteKey
    "DELETE FROM keys WHERE id = ?1",
    // QueryValue
    "SELECT type, data FROM key_values WHERE key = ?1 AND name = ?2",
    // SetValue
    "INSERT INTO key_values(key, name, type, data) VALUES (?1, ?2, ?3, ?4)"
    " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data",
    // DeleteValue
    "DELETE FROM key_values WHERE key = ?1 AND name = ?2",
    // EnumValue
    "SELECT name, type, data FROM key_values WHERE key = ?1 ORDER BY name LIMIT 1 OFFSET ?2",
    // ValueInfo
    "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), coalesce(max(length(data)), 0)"
    " FROM key_values WHERE key = ?1",
    // AppendJournal
    "INSERT INTO journal(path, change) VALUES (?1, ?2)",
    // TrimJournal
    "DELETE FROM journal WHERE seq <= (SELECT coalesce(max(seq), 0) FROM journal) - ?1",
    // MaxSeq
    "SELECT coalesce(max(seq), 0) FROM journal",
    // JournalAfter
    "SELECT seq, path, change FROM journal WHERE seq > ?1 ORDER BY seq",
    // PurgeStaleValues
    "DELETE FROM key_values WHERE key IN"
    " (SELECT id FROM keys WHERE boot IS NOT NULL AND boot <> ?1)",
    // PurgeStaleKeys
    "DELETE FROM keys WHERE boot IS NOT NULL AND boot <> ?1",
    // Begin
    "BEGIN IMMEDIATE",
    // Commit
    "COMMIT",
    // Rollback
    "ROLLBACK",
    // Savepoint
    "SAVEPOINT registry_call",
    // Release
    "RELEASE registry_call",
    // RollbackToSavepoint
    "ROLLBACK TO registry_call",
    // SavepointGroup
    "SAVEPOINT registry_group",
    // ReleaseGroup
    "RELEASE registry_group",
    // RollbackToGroup
    "ROLLBACK TO registry_group",
};
static_assert(std::size(kStatementSql) == static_cast<size_t>(RegistrySql::Count));

bool IsPermissionErrno(int code)
{
    return code == EACCES || code == EPERM || code == EROFS;
}

}  // namespace

LONG RegistryErrorFromSqlite(int status, int systemErrno)
{
    // Extended result codes carry the primary code in the low byte, so SQLITE_IOERR_WRITE, 778,
    // masks to 10, SQLITE_IOERR.
    switch (status & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    case SQLITE_CANTOPEN:
        return IsPermissionErrno(systemErrno) ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
    case SQLITE_IOERR:
        if (IsPermissionErrno(systemErrno))
            return ERROR_ACCESS_DENIED;
        return systemErrno == ENOSPC ? ERROR_DISK_FULL : ERROR_REGISTRY_IO_FAILED;
    default:
        // Corrupt, not a database, or not our schema.
        return ERROR_BADDB;
    }
}

LONG RegistryConnection::open(const std::string& path, std::unique_ptr<RegistryConnection>& connection)
{
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE, a missing file fails with SQLITE_CANTOPEN, and a write-protected
    // file opens read-only. With NOMUTEX, the connection must not be used by two threads at once.
    const int status = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
    // SQLite leaves the handle null only when it could not allocate it.
    if (db == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    // Wrapped before the status check so that a failed open still closes the handle, and error()
    // can still read its errno.
    std::unique_ptr<RegistryConnection> opened(new RegistryConnection(db));
    if (status != SQLITE_OK)
        return opened->error(status);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // A read-only file cannot change its journal mode; it is then read as it stands.
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    LONG result = opened->createSchema();
    if (result == ERROR_SUCCESS)
        result = opened->prepare();
    if (result == ERROR_SUCCESS)
        connection = std::move(opened);
    return result;
}

RegistryConnection::~RegistryConnection()
{
    // Statements are finalized first because sqlite3_close refuses to close while prepared
    // statements remain.
    for (sqlite3_stmt* statement : statements)
        sqlite3_finalize(statement);
    sqlite3_close(db);
}

LONG RegistryConnection::createSchema()
{
    auto userVersion = [this](int& version) {
        sqlite3_stmt* query = nullptr;
        int status = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &query, nullptr);
        if (status == SQLITE_OK) {
            status = sqlite3_step(query);
            if (status == SQLITE_ROW)
                version = sqlite3_column_int(query, 0);
        }
        sqlite3_finalize(query);
        return status == SQLITE_ROW ? ERROR_SUCCESS : error(status);
    };
    int version = 0;
    LONG result = userVersion(version);
    // This is the usual path: a file with the current schema is accepted without taking any lock.
    if (result != ERROR_SUCCESS || version == kSchemaVersion)
        return result;
    if (version != 0)
        return ERROR_BADDB;
    // Another process may be creating it too: decide again under the write lock.
    int status = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (status != SQLITE_OK)
        return error(status);
    result = userVersion(version);
    // Version 1 here means another connection created the schema first; nothing is run, and the
    // transaction is simply committed.
    if (result == ERROR_SUCCESS && version == 0) {
        status = sqlite3_exec(db, kSchemaSql, nullptr, nullptr, nullptr);
        result = error(status);
    } else if (result == ERROR_SUCCESS && version != kSchemaVersion) {
        result = ERROR_BADDB;
    }
    if (result == ERROR_SUCCESS) {
        status = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        result = error(status);
    }
    // A failed schema script or COMMIT may or may not leave the transaction open, so ROLLBACK runs
    // only while one is.
    if (result != ERROR_SUCCESS && inTransaction())
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return result;
}

LONG RegistryConnection::prepare()
{
    for (size_t i = 0; i < statements.size(); ++i) {
        // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be reused for a long
        // time. Preparing stops at the first failure.
        const int status = sqlite3_prepare_v3(db, kStatementSql[i], -1, SQLITE_PREPARE_PERSISTENT,
                                              &statements[i], nullptr);
        if (status != SQLITE_OK)
            return error(status);
    }
    return ERROR_SUCCESS;
}

LONG RegistryConnection::run(RegistrySql sql)
{
    // For statements with no parameters, which are stepped once and then reset when the temporary
    // is destroyed.
    return RegistryStatement(*this, sql).done();
}

LONG RegistryConnection::error(int status) const
{
    return RegistryErrorFromSqlite(status, sqlite3_system_errno(db));
}

bool RegistryConnection::inTransaction() const
{
    return sqlite3_get_autocommit(db) == 0;
}

bool RegistryConnection::readOnly() const
{
    // sqlite3_db_readonly gives 1 when main was opened read-only, as happens with a
    // write-protected file.
    return sqlite3_db_readonly(db, "main") == 1;
}

int64_t RegistryConnection::lastInsertId() const
{
    return sqlite3_last_insert_rowid(db);
}

int RegistryConnection::changes() const
{
    return sqlite3_changes(db);
}

bool RegistryConnection::hasMoved() const
{
    int moved = 0;
    // SQLITE_FCNTL_HAS_MOVED reports that the file at the path is no longer the one this
    // connection opened, as after a rename or delete.
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

void RegistryConnection::checkpoint()
{
    // The log's name may belong to the file that is at the path now.
    if (hasMoved())
        return;
    // A writer waits for the lock only once, in its BEGIN.
    sqlite3_busy_timeout(db, 0);
    // TRUNCATE checkpoints the whole log and cuts it to zero bytes; its result, including a busy
    // failure, is ignored.
    sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    // Restored so that the next BEGIN again waits up to 5 seconds.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
}

RegistryStatement::RegistryStatement(RegistryConnection& connection, RegistrySql sql)
    : connection(connection), statement(connection.statement(sql))
{
}

RegistryStatement::~RegistryStatement()
{
    // The statement is shared through the connection, so it is left with no row pending and no
    // stale parameters.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

RegistryStatement& RegistryStatement::bind(int index, int64_t value)
{
    // The first failing bind is kept and later binds are skipped. step() returns that status, so a
    // chain of binds needs only one check.
    if (bindStatus == SQLITE_OK)
        bindStatus = sqlite3_bind_int64(statement, index, value);
    return *this;
}

RegistryStatement& RegistryStatement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end right after binding. An
    // empty view's data may be null and would bind NULL, hence "".
    if (bindStatus == SQLITE_OK)
        bindStatus = sqlite3_bind_text64(statement, index, text.empty() ? "" : text.data(),
                                         text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

RegistryStatement& RegistryStatement::bindOrNull(int index, const std::string* text)
{
    // A null pointer binds SQL NULL, as for the boot column of a key that is not volatile.
    if (text != nullptr)
        return bind(index, std::string_view(*text));
    if (bindStatus == SQLITE_OK)
        bindStatus = sqlite3_bind_null(statement, index);
    return *this;
}

RegistryStatement& RegistryStatement::bindBlob(int index, const void* data, size_t size)
{
    // A null pointer would bind NULL, not an empty blob.
    static const char kEmpty = 0;
    if (bindStatus == SQLITE_OK)
        bindStatus = sqlite3_bind_blob64(statement, index, size == 0 ? &kEmpty : data, size,
                                         SQLITE_TRANSIENT);
    return *this;
}

int RegistryStatement::step()
{
    if (bindStatus != SQLITE_OK)
        return bindStatus;
    return sqlite3_step(statement);
}

LONG RegistryStatement::row(LONG notFound)
{
    const int status = step();
    if (status == SQLITE_ROW)
        return ERROR_SUCCESS;
    // No row gives the caller's notFound code, so each lookup chooses its own not-found error.
    return status == SQLITE_DONE ? notFound : connection.error(status);
}

LONG RegistryStatement::done()
{
    const int status = step();
    // A ROW also counts as success, so a statement that returns rows is stepped only once here.
    return status == SQLITE_DONE || status == SQLITE_ROW ? ERROR_SUCCESS : connection.error(status);
}

int64_t RegistryStatement::integer(int column)
{
    return sqlite3_column_int64(statement, column);
}

bool RegistryStatement::isNull(int column)
{
    return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

std::string_view RegistryStatement::text(int column)
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    // The length is read after the pointer, as SQLite requires. The view lasts only until the
    // statement steps again or is reset, which this object's destructor does.
    return data == nullptr ? std::string_view() : std::string_view(data, sqlite3_column_bytes(statement, column));
}

std::string_view RegistryStatement::blob(int column)
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
    // A NULL or zero-length blob gives a null pointer, and so an empty view.
    return data == nullptr ? std::string_view() : std::string_view(data, sqlite3_column_bytes(statement, column));
}
