/*
 * Passes memory to OPENSSL_cleanse, skipping the call for an empty range.
 */
#include "foundation/qlf_secure_zero.h"

#include <openssl/crypto.h>

void qlfSecureZero(void* memory, size_t length)
{
    if (length != 0)
        OPENSSL_cleanse(memory, length);
}
