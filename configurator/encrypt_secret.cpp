#include "configurator/encrypt_secret.h"

#include "configurator/format_resource.h"
#include "foundation/kvq_key_file.h"
#include "foundation/qlf_array.h"
#include "foundation/qlf_encrypt.h"
#include "foundation/qlf_encrypt_kvq_imp.h"

uint32_t EncryptSecret(const char* plaintext, uint32_t length, std::string& out)
{
    qlfArray<char> text;
    const uint32_t result = qlfEncryptKvqImp<16>::encrypt(plaintext, length, text, 1, nullptr, 0);
    if (result != 0) {
        out.clear();
        return result;
    }
    out = text.getData();
    return 0;
}

std::string EncryptionFailureMessage(UINT stringId, uint32_t code)
{
    std::string text = FormatResourceString(stringId, code);
    std::string reason;
    if (code == qlfEncryptNoKeyFile && CurrentKvqInstallationKeys(&reason, KvqKeyFileUse::CreateWhenMissing) == nullptr)
        text += "\r\n\r\n" + reason;
    return text;
}
