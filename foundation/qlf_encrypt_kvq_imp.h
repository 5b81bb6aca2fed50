// The {kvq} secret text format: "{kvq} <key index>," and the lowercase hex of a random 16-byte
// vector, the secret, its padding and a zero block, all but the vector encrypted with a
// block-chained MD5 keystream. Stateless: any number of threads may use it at once.
#pragma once

#include <cstdint>

#include "foundation/qlf_array.h"
#include "foundation/qlf_encrypt.h"
#include "foundation/qlf_secure_array.h"

template <uint32_t BlockSize>
class qlfEncryptKvqImp;

template <>
class qlfEncryptKvqImp<16> {
public:
    static constexpr const char* kTag = "{kvq}";
    static constexpr uint32_t kBlockSize = 16;
    // K (the key or its digest), D (the last keystream block), P (the last plaintext block).
    static constexpr uint32_t kKeyStateSize = 3 * kBlockSize;

    // Key index 0: the caller's key; 1 and 2: the installation's keys (kvq_key_file.h).
    // Result codes of qlf_encrypt.h; on 0 text holds the {kvq} text and its NUL (counted).
    static uint32_t encrypt(const void* data, uint32_t length, qlfArray<char>& text, uint32_t keyIndex,
                            const void* key, uint32_t keyLength);
    // text is NUL-terminated; on 0 plaintext holds exactly the secret's bytes.
    static uint32_t decrypt(const char* text, qlfSecureArray<char>& plaintext, const void* key,
                            uint32_t keyLength);
    // 0, 3, 4 or 7; on 0 selected and selectedLength name the key.
    static uint32_t selectKey(uint32_t keyIndex, const unsigned char*& selected, uint32_t& selectedLength,
                              const void* key, uint32_t keyLength);
    // Zeroes the state, then puts the key (at most 16 bytes, zero-padded) or its MD5 digest into K.
    // False when the digest cannot be computed.
    static bool initKeyState(unsigned char state[kKeyStateSize], const unsigned char* key, uint32_t keyLength);
};
