#include "soap/tls_library.h"

#include <openssl/provider.h>
#include <stdsoap2.h>

namespace {

// Loading a provider by name ends the implicit use of "default", so both are loaded. Without
// "legacy" only old files fail to load. They are unloaded at exit, before OpenSSL cleans up.
class TlsLibrary {
public:
    TlsLibrary()
    {
        soap_ssl_init();
        legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        base = OSSL_PROVIDER_load(nullptr, "default");
    }
    ~TlsLibrary()
    {
        if (base != nullptr)
            OSSL_PROVIDER_unload(base);
        if (legacy != nullptr)
            OSSL_PROVIDER_unload(legacy);
    }
    TlsLibrary(const TlsLibrary&) = delete;
    TlsLibrary& operator=(const TlsLibrary&) = delete;

private:
    OSSL_PROVIDER* legacy = nullptr;
    OSSL_PROVIDER* base = nullptr;
};

}  // namespace

void InitTlsLibrary()
{
    static const TlsLibrary library;
}
