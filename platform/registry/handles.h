// The process's table of open HKEYs. A handle is a number, not a pointer, so a closed or made-up
// handle is refused (ERROR_INVALID_HANDLE) instead of followed.
#pragma once

#include "platform/registry/store.h"

#include <cstdint>
#include <memory>
#include <string>

// What an HKEY stands for.
struct RegistryKey {
    std::shared_ptr<RegistryStore> store;
    int64_t id;
    // Folded full path ("hkey_local_machine\software"), matched against the change journal.
    std::string path;
    REGSAM access;
    // The HKEY's number; 0 for a predefined root.
    uintptr_t token;
};

// A predefined root of the current store, or an open handle; null for anything else.
std::shared_ptr<const RegistryKey> FindRegistryKey(HKEY key);
bool IsPredefinedRegistryKey(HKEY key);
// The root's name ("HKEY_LOCAL_MACHINE"), or null when key is not a predefined root.
const char* PredefinedRegistryKeyName(HKEY key);

// Registers an opened key under a new handle.
HKEY AddRegistryKey(std::shared_ptr<RegistryStore> store, int64_t id, std::string path, REGSAM access);
// Removes a handle from the table; null when it was not open.
std::shared_ptr<const RegistryKey> RemoveRegistryKey(HKEY key);
