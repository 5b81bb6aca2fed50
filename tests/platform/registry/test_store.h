// A registry store of its own for one test: a file in a temporary folder, named by
// VERIMOND_REGISTRY while the object lives, and small helpers over the registry functions.
#pragma once

#include "platform/registry/registry.h"
#include "tests/foundation/temp_folder.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

class TestRegistryStore {
public:
    TestRegistryStore() : file(folder / "registry.db")
    {
        setenv("VERIMOND_REGISTRY", file.c_str(), 1);
        unsetenv("VERIMOND_BOOT_ID");
    }
    ~TestRegistryStore()
    {
        unsetenv("VERIMOND_REGISTRY");
        unsetenv("VERIMOND_BOOT_ID");
    }
    TestRegistryStore(const TestRegistryStore&) = delete;
    TestRegistryStore& operator=(const TestRegistryStore&) = delete;

    const std::string& path() const { return file; }
    // Makes the store believe the machine has restarted.
    static void fakeRestart(const char* bootId) { setenv("VERIMOND_BOOT_ID", bootId, 1); }

    TempFolder folder;
    const std::string file;
};

// An open key, closed when the object goes.
class TestKey {
public:
    TestKey() = default;
    explicit TestKey(HKEY key) : key(key) {}
    ~TestKey()
    {
        if (key != nullptr)
            RegCloseKey(key);
    }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    HKEY* out() { return &key; }
    operator HKEY() const { return key; }
    HKEY release()
    {
        HKEY released = key;
        key = nullptr;
        return released;
    }

private:
    HKEY key = nullptr;
};

inline LONG CreateTestKey(HKEY root, const char* path, TestKey& key, DWORD options = REG_OPTION_NON_VOLATILE)
{
    return RegCreateKeyExA(root, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
}

inline LONG SetTestString(HKEY key, const char* name, const char* text, DWORD type = REG_SZ)
{
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(strlen(text) + 1));
}

inline LONG SetTestDword(HKEY key, const char* name, DWORD value)
{
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The DWORD value of that name as the file alone holds it, read without this process's store:
// nothing when the file holds no such value (or no tables at all).
inline std::optional<DWORD> DwordInFile(const std::string& file, const char* name)
{
    sqlite3* db = nullptr;
    std::optional<DWORD> value;
    sqlite3_stmt* query = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT data FROM key_values WHERE name = ?1 AND type = 4", -1, &query, nullptr) ==
            SQLITE_OK &&
        sqlite3_bind_text(query, 1, name, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW &&
        sqlite3_column_bytes(query, 0) == sizeof(DWORD)) {
        DWORD read = 0;
        memcpy(&read, sqlite3_column_blob(query, 0), sizeof read);
        value = read;
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return value;
}

// A copy of the store's file alone, as a backup program would take it.
inline std::optional<DWORD> DwordInCopyOf(const std::string& file, const char* name)
{
    const std::string copy = file + ".copy";
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    const std::optional<DWORD> value = DwordInFile(copy, name);
    std::filesystem::remove(copy);
    return value;
}
