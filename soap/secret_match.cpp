/*
 * Both texts are hashed with SHA-256 into 32-byte buffers that are cleansed when they go out of
 * scope, and the digests are compared with CRYPTO_memcmp; any failed digest gives false.
 */
#include "soap/secret_match.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace {

// A digest of a secret: wiped when it goes.
struct WipedDigest {
    WipedDigest() = default;
    // Copying is deleted so that no uncleansed duplicate of a digest can outlive the original.
    WipedDigest(const WipedDigest&) = delete;
    WipedDigest& operator=(const WipedDigest&) = delete;
    ~WipedDigest() { OPENSSL_cleanse(bytes, sizeof bytes); }

    bool compute(const char* text)
    {
        unsigned int length = 0;
        return EVP_Digest(text, std::strlen(text), bytes, &length, EVP_sha256(), nullptr) == 1 &&
               length == sizeof bytes;
    }

    unsigned char bytes[32] = {};
};

}  // namespace

bool SecretMatches(const char* presented, const char* stored)
{
    WipedDigest presentedDigest;
    WipedDigest storedDigest;
    if (!presentedDigest.compute(presented) || !storedDigest.compute(stored))
        return false;
    return CRYPTO_memcmp(presentedDigest.bytes, storedDigest.bytes, sizeof presentedDigest.bytes) == 0;
}
