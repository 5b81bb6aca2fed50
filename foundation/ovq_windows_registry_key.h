// A registry key handle with an owned flag: the holder closes the key only when it owns it, so
// the predefined roots can be held like any other key.
#pragma once

#include "platform/registry/registry.h"

class ovqWindowsRegistryKey {
public:
    ovqWindowsRegistryKey() = default;
    ovqWindowsRegistryKey(HKEY key, bool owned) : key(key), owned(owned) {}
    virtual ~ovqWindowsRegistryKey() { close(); }
    ovqWindowsRegistryKey(const ovqWindowsRegistryKey&) = delete;

    // Takes over the other's handle and owned flag; the other keeps its handle, no longer owned.
    // A handle this object owned before is closed first.
    ovqWindowsRegistryKey& operator=(ovqWindowsRegistryKey& other);
    ovqWindowsRegistryKey& operator=(ovqWindowsRegistryKey&& other) { return *this = other; }

    // Closes the key when it is owned; the holder is empty afterwards.
    void close();

    // True for ERROR_SUCCESS only.
    static bool checkResult(LONG status);

    // Deletes every subkey of the key with its whole subtree; false when the subkeys could not be
    // counted. The key itself stays.
    bool deleteAllSubKeys();

    HKEY key = nullptr;
    bool owned = false;
};

// Splits a path "\\ROOT\rest" into its root key (given to rootKey, not owned) and the rest, which
// the result points to inside path. A path without the two backslashes comes back unchanged, one
// with an unknown root as the text after them; rootKey is then untouched. Null gives null.
const char* ovqParseRegistryPath(const char* path, ovqWindowsRegistryKey& rootKey);
