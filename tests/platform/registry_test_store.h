// A registry store of its own for one test: a file in a temporary folder, named by
// VERIMOND_REGISTRY while the object lives, and small helpers over the registry functions.
#pragma once

#include "platform/registry.h"
#include "tests/foundation/temp_folder.h"

#include <cstdlib>
#include <cstring>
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
