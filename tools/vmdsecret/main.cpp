// vmdsecret: prints the {kvq} text of a secret read from standard input (key index 1, with the
// installation's key file), for writing CertInfo or SharedSecret into the registry store. The
// secret never appears on a command line; one line end after it is dropped.
#include "foundation/kvq_key_file.h"
#include "foundation/qlf_array.h"
#include "foundation/qlf_encrypt_kvq_imp.h"
#include "foundation/qlf_secure_array.h"
#include "platform/standard_input.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kMaxSecret = 4096;

// The whole of standard input into secret (NUL-terminated); false when it is too long or unreadable.
bool ReadSecret(qlfSecureArray<char>& secret, uint32_t& length)
{
    secret.resize(kMaxSecret + 1);
    length = 0;
    for (;;) {
        const int64_t count = ReadStandardInput(secret.getData() + length, kMaxSecret + 1 - length);
        if (count < 0)
            return false;
        if (count == 0)
            break;
        length += static_cast<uint32_t>(count);
        if (length > kMaxSecret)
            return false;
    }
    if (length > 0 && secret.getData()[length - 1] == '\n')
        --length;
    if (length > 0 && secret.getData()[length - 1] == '\r')
        --length;
    secret.getData()[length] = '\0';
    return true;
}

}  // namespace

int main(int argc, char**)
{
    if (argc != 1) {
        std::fputs("usage: vmdsecret < secret\n"
                   "Prints the {kvq} text of the secret on standard input, encrypted with the key file\n"
                   "of the installation ($VERIMOND_KEYFILE, else keys.bin beside the registry store).\n",
                   stderr);
        return 2;
    }
    qlfSecureArray<char> secret;
    uint32_t length = 0;
    if (!ReadSecret(secret, length)) {
        std::fprintf(stderr, "vmdsecret: the secret cannot be read from standard input (at most %u bytes)\n",
                     kMaxSecret);
        return 1;
    }
    if (length == 0) {
        std::fputs("vmdsecret: the secret is empty\n", stderr);
        return 1;
    }
    qlfArray<char> text;
    const uint32_t result = qlfEncryptKvqImp<16>::encrypt(secret.getData(), length, text, 1, nullptr, 0);
    if (result != 0) {
        std::string reason;
        if (CurrentKvqInstallationKeys(&reason, KvqKeyFileUse::CreateWhenMissing) == nullptr)
            std::fprintf(stderr, "vmdsecret: %s\n", reason.c_str());
        else
            std::fprintf(stderr, "vmdsecret: the secret cannot be encrypted (result %u)\n", result);
        return 1;
    }
    std::printf("%s\n", text.getData());
    return 0;
}
