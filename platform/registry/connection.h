// One SQLite connection to the registry store, with its prepared statements. A connection is used
// by one thread at a time (the store lends it out for a call).
#pragma once

#include "platform/registry/registry.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

enum class RegistrySql {
    FindChild,
    KeyBoot,
    InsertKey,
    ChildInfo,
    EnumChild,
    DeleteKeyValues,
    DeleteKey,
    QueryValue,
    SetValue,
    DeleteValue,
    EnumValue,
    ValueInfo,
    AppendJournal,
    TrimJournal,
    MaxSeq,
    JournalAfter,
    PurgeStaleValues,
    PurgeStaleKeys,
    Begin,
    Commit,
    Rollback,
    Savepoint,
    Release,
    RollbackToSavepoint,
    SavepointGroup,
    ReleaseGroup,
    RollbackToGroup,
    Count
};

class RegistryConnection {
public:
    // Opens the store's file (which must exist) and creates the schema in an empty one.
    static LONG open(const std::string& path, std::unique_ptr<RegistryConnection>& connection);
    ~RegistryConnection();
    RegistryConnection(const RegistryConnection&) = delete;
    RegistryConnection& operator=(const RegistryConnection&) = delete;

    sqlite3_stmt* statement(RegistrySql sql) { return statements[static_cast<size_t>(sql)]; }
    // Runs a statement that returns no rows.
    LONG run(RegistrySql sql);
    // The result code for an SQLite status of this connection.
    LONG error(int status) const;
    // True inside BEGIN ... COMMIT.
    bool inTransaction() const;
    // True when the file could be opened for reading only.
    bool readOnly() const;
    int64_t lastInsertId() const;
    int changes() const;
    // True when the path no longer names the file this connection has open (deleted or replaced).
    bool hasMoved() const;
    // Copies the write-ahead log into the store's file and empties the log, without waiting for
    // the lock or for readers: what a reader or another writer holds back stays for a later one.
    // Nothing when the connection's file has moved.
    void checkpoint();

private:
    explicit RegistryConnection(sqlite3* db) : db(db) {}
    LONG prepare();
    LONG createSchema();

    sqlite3* db;
    std::array<sqlite3_stmt*, static_cast<size_t>(RegistrySql::Count)> statements{};
};

// One use of a prepared statement: binds, steps, and resets it when the scope ends.
class RegistryStatement {
public:
    RegistryStatement(RegistryConnection& connection, RegistrySql sql);
    ~RegistryStatement();
    RegistryStatement(const RegistryStatement&) = delete;
    RegistryStatement& operator=(const RegistryStatement&) = delete;

    RegistryStatement& bind(int index, int64_t value);
    RegistryStatement& bind(int index, std::string_view text);
    // A null text binds SQL NULL.
    RegistryStatement& bindOrNull(int index, const std::string* text);
    RegistryStatement& bindBlob(int index, const void* data, size_t size);

    // SQLITE_ROW, SQLITE_DONE or an error status (see RegistryConnection::error).
    int step();
    // Steps once: ERROR_SUCCESS with a row, notFound without one, or the error.
    LONG row(LONG notFound);
    // Steps a statement that returns no rows.
    LONG done();

    int64_t integer(int column);
    bool isNull(int column);
    std::string_view text(int column);
    std::string_view blob(int column);

private:
    RegistryConnection& connection;
    sqlite3_stmt* statement;
    int bindStatus = 0;
};

// The result code for an SQLite status; the system error tells a permission from other failures.
LONG RegistryErrorFromSqlite(int status, int systemErrno);
