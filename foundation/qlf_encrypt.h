// A secret text format: encrypts a secret into a tagged text and decrypts the text again.
#pragma once

#include <cstdint>

#include "foundation/qlf_array.h"
#include "foundation/qlf_secure_array.h"

// Result codes of encryption and decryption.
constexpr uint32_t qlfEncryptSuccess = 0;
// Decryption: no text, or the text does not begin with the format's tag.
constexpr uint32_t qlfEncryptNoTag = 1;
// Decryption: no comma after the key index, or the decoded bytes are fewer than 48 or not a
// multiple of 16.
constexpr uint32_t qlfEncryptBadLayout = 2;
// A key index other than 0, 1 or 2.
constexpr uint32_t qlfEncryptBadKeyIndex = 3;
// Key index 0 with an empty caller key.
constexpr uint32_t qlfEncryptEmptyKey = 4;
// Encryption: no output text could be produced (no random vector, no digest).
constexpr uint32_t qlfEncryptNoOutput = 5;
// Decryption: the final block is not zero or the padding does not fit (wrong key, damaged text).
constexpr uint32_t qlfEncryptWrongKey = 6;
// Key index 1 or 2 while the installation's key file cannot be read (decryption) or read or
// created (encryption); the reason is CurrentKvqInstallationKeys' message
// (foundation/kvq_key_file.h).
constexpr uint32_t qlfEncryptNoKeyFile = 7;

// Out parameters are written only on success. The calls without a caller key use none (key
// index 0 then gives 4); the shortest encrypt uses key index 1.
class qlfEncrypt {
public:
    virtual const char* tag() = 0;
    virtual uint32_t encrypt(const void* data, uint32_t length, qlfArray<char>& text, uint32_t keyIndex,
                             const void* key, uint32_t keyLength) = 0;
    virtual uint32_t encrypt(const void* data, uint32_t length, qlfArray<char>& text, uint32_t keyIndex) = 0;
    virtual uint32_t encrypt(const void* data, uint32_t length, qlfArray<char>& text) = 0;
    virtual uint32_t decrypt(const char* text, qlfSecureArray<char>& plaintext, const void* key,
                             uint32_t keyLength) = 0;
    virtual uint32_t decrypt(const char* text, qlfSecureArray<char>& plaintext) = 0;

protected:
    ~qlfEncrypt() = default;
};
