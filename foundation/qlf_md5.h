// MD5 digest of a byte block, the hash under the {kvq} keystream (OpenSSL's EVP interface).
#pragma once

#include <cstdint>

constexpr uint32_t qlfMD5DigestLength = 16;

// Writes the 16-byte digest of length bytes of data; false when the library cannot compute it.
bool qlfMD5(unsigned char digest[qlfMD5DigestLength], const void* data, uint32_t length);
