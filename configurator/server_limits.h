// What the server can read back: Certificate, CertInfo and SharedSecret at most 511 characters.
#pragma once

#include <cstdint>

constexpr uint32_t kServerTextLimit = 511;
// The longest secret whose {kvq} text with key index 1 ("{kvq} 1," and the hex of the vector, the
// secret, at least one pad byte and the zero block) stays within the limit.
constexpr uint32_t kMaxStoredSecretBytes = ((kServerTextLimit - 8) / 2 - 32) / 16 * 16 - 1;
static_assert(kMaxStoredSecretBytes == 207);
