// Comparison of a presented password with a stored secret whose time does not depend on the
// secret's content or length: both are reduced to SHA-256 digests, compared in constant time.
#pragma once

// Both are NUL-terminated texts; true when they are equal byte for byte.
bool SecretMatches(const char* presented, const char* stored);
