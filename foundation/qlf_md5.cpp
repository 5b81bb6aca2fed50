#include "foundation/qlf_md5.h"

#include <openssl/evp.h>

namespace {

// Fetched once: an implicit fetch per call would search the provider store every time.
const EVP_MD* Md5Method()
{
    static EVP_MD* const method = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return method;
}

}  // namespace

bool qlfMD5(unsigned char digest[qlfMD5DigestLength], const void* data, uint32_t length)
{
    const EVP_MD* method = Md5Method();
    unsigned int digestLength = 0;
    return method != nullptr && EVP_Digest(data, length, digest, &digestLength, method, nullptr) == 1 &&
           digestLength == qlfMD5DigestLength;
}
