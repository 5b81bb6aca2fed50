// Case-insensitive comparisons of byte strings, as shlwapi's StrCmpICA and StrCmpNICA make them.
#pragma once

#include <cstddef>

// Negative, 0 or positive as a sorts before, equal to or after b, case ignored.
int StrCmpICA(const char* a, const char* b);
// The same over at most count characters.
int StrCmpNICA(const char* a, const char* b, size_t count);
