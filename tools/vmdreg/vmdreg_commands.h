// The commands of vmdreg. Keys are named from their root: "HKLM\Software\Corvane". Each command
// returns the program's exit code and reports what failed on standard error.
#pragma once

#include <string>

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Subkeys ("Name\") and values ("Name<tab>TYPE<tab>data").
int ListKey(const std::string& key);
// The value's data alone.
int GetValue(const std::string& key, const std::string& name);
// Creates the key when it is missing.
int SetValue(const std::string& key, const std::string& name, const std::string& type, const std::string& data);
// Without a name, the key with everything below it.
int DeleteKeyOrValue(const std::string& key, const std::string* name);
