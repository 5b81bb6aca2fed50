// qlfEncrypt over an implementation class Imp with static tag, encrypt and decrypt.
#pragma once

#include "foundation/qlf_encrypt.h"

template <typename Imp>
class qlfEncryptBase : public qlfEncrypt {
public:
    static constexpr uint32_t kSystemKeyIndex = 1;

    const char* tag() override { return Imp::kTag; }

    uint32_t encrypt(const void* data, uint32_t length, qlfArray<char>& text, uint32_t keyIndex,
                     const void* key, uint32_t keyLength) override
    {
        return Imp::encrypt(data, length, text, keyIndex, key, keyLength);
    }

    uint32_t encrypt(const void* data, uint32_t length, qlfArray<char>& text, uint32_t keyIndex) override
    {
        return Imp::encrypt(data, length, text, keyIndex, nullptr, 0);
    }

    uint32_t encrypt(const void* data, uint32_t length, qlfArray<char>& text) override
    {
        return Imp::encrypt(data, length, text, kSystemKeyIndex, nullptr, 0);
    }

    uint32_t decrypt(const char* text, qlfSecureArray<char>& plaintext, const void* key,
                     uint32_t keyLength) override
    {
        return Imp::decrypt(text, plaintext, key, keyLength);
    }

    uint32_t decrypt(const char* text, qlfSecureArray<char>& plaintext) override
    {
        return Imp::decrypt(text, plaintext, nullptr, 0);
    }
};
