// Key and value names of the registry store: checking, splitting and case folding.
#pragma once

#include "platform/registry/registry.h"

#include <string>
#include <string_view>
#include <vector>

// Lower-cases ASCII letters, the same folding as SQLite's NOCASE collation that the store uses.
std::string FoldRegistryName(std::string_view name);

// Splits "a\b\c" into its segments. ERROR_BAD_PATHNAME for an empty segment,
// ERROR_INVALID_PARAMETER for one longer than REG_MAX_KEY_NAME. An empty path gives no segments.
LONG SplitRegistryPath(std::string_view path, std::vector<std::string_view>& segments);

// ERROR_INVALID_PARAMETER for a value name longer than REG_MAX_VALUE_NAME; null means "".
LONG CheckRegistryValueName(const char* name, std::string_view& checked);

// The folded path of a key below another: "hkey_local_machine\software".
std::string ChildRegistryPath(std::string_view parentPath, std::string_view name);

// True when path is watched or lies below it.
bool RegistryPathWithin(std::string_view path, std::string_view watched);
