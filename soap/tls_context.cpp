#include "soap/tls_context.h"

#include "foundation/qlf_secure_array.h"
#include "soap/pkcs12_key_file.h"
#include "soap/tls_library.h"

#include <openssl/err.h>
#include <openssl/evperr.h>
#include <openssl/pemerr.h>
#include <stdsoap2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kVerifyDepth = 9;

int FailTlsSetup(struct soap* soap, const char* message)
{
    return soap_set_receiver_error(soap, "SSL error", message, SOAP_SSL_ERROR);
}

// A fault of the key file that the TLS library gives no reason for, for KeyFileFailure.
void RaiseKeyFileFault(const char* text)
{
    ERR_raise_data(ERR_LIB_USER, 0, "%s", text);
}

// PEM first: the certificate chain, then the key from the same file; otherwise PKCS#12.
// Returns the failure message, or null.
const char* InstallKeyFile(struct soap* soap)
{
    SSL_CTX* ctx = soap->ctx;
    if (SSL_CTX_use_certificate_chain_file(ctx, soap->keyfile) == 1) {
        SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char*>(soap->password));
        SSL_CTX_set_default_passwd_cb(ctx, ssl_password);
        if (SSL_CTX_use_PrivateKey_file(ctx, soap->keyfile, SSL_FILETYPE_PEM) != 1) {
            const unsigned long cause = ERR_peek_error();
            if (ERR_GET_REASON(cause) == EVP_R_BAD_DECRYPT) {
                ERR_clear_error();
                RaiseKeyFileFault("the password does not decrypt the key");
            } else if (ERR_GET_LIB(cause) == ERR_LIB_OSSL_DECODER || ERR_GET_REASON(cause) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                RaiseKeyFileFault("the file holds no private key after its certificates");
            }
            return "Can't read key file";
        }
        return nullptr;
    }
    // The PEM attempt's reasons do not explain a PKCS#12 file.
    ERR_clear_error();
    const int installed = ssl_use_pkcs12_file(ctx, soap->keyfile, soap->password, -1);
    if (installed == kPkcs12Installed)
        return nullptr;
    if (installed == kPkcs12ParseError) {
        ERR_clear_error();
        RaiseKeyFileFault("the file is neither a PEM certificate chain nor PKCS#12");
    } else if (installed == kPkcs12MacVerifyFailure) {
        RaiseKeyFileFault("the password does not open the PKCS#12 file");
    } else if (ERR_peek_error() == 0) {
        RaiseKeyFileFault("the PKCS#12 file holds no certificate with its key that is valid now");
    }
    return "Can't read certificate key file";
}

}  // namespace

int SetupServerTlsContext(struct soap* soap, const char* keyFile, const char* password)
{
    qlfSecureArray<char> secret;
    secret.assign(password, static_cast<uint32_t>(std::strlen(password) + 1));
    soap->fsslauth = ssl_auth_init;
    const int result = soap_ssl_server_context(soap, SOAP_SSL_DEFAULT, keyFile, secret.getData(), nullptr,
                                               nullptr, nullptr, nullptr, kTlsSessionIdContext);
    // Connection contexts are copies of this one: none may point at the wiped password.
    soap->password = nullptr;
    if (soap->ctx != nullptr)
        SSL_CTX_set_default_passwd_cb_userdata(soap->ctx, nullptr);
    return result;
}

std::string KeyFileFailure(const char* keyFile)
{
    if (FILE* file = std::fopen(keyFile, "rb"))
        std::fclose(file);
    else
        return std::strerror(errno);
    // The first reason is the cause; those after it are the steps that failed with it.
    const char* data = nullptr;
    int flags = 0;
    const unsigned long error = ERR_peek_error_data(&data, &flags);
    if (ERR_GET_LIB(error) == ERR_LIB_USER && data != nullptr && (flags & ERR_TXT_STRING) != 0)
        return data;
    const char* reason = ERR_reason_error_string(error);
    return reason != nullptr ? reason : "no certificate with its key in the file";
}

int ssl_auth_init(struct soap* soap)
{
    InitTlsLibrary();
    ERR_clear_error();
    if (soap->ctx == nullptr && (soap->ctx = SSL_CTX_new(TLS_method())) == nullptr)
        return FailTlsSetup(soap, "Can't setup context");
    if (SSL_CTX_set_default_verify_paths(soap->ctx) != 1)
        return FailTlsSetup(soap, "Can't read default CA file and/or directory");
    if (soap->keyfile != nullptr) {
        if (const char* failure = InstallKeyFile(soap))
            return FailTlsSetup(soap, failure);
    }
    SSL_CTX_set_options(soap->ctx, SSL_OP_ALL);
    SSL_CTX_set_verify(soap->ctx, SSL_VERIFY_NONE, soap->fsslverify);
    SSL_CTX_set_verify_depth(soap->ctx, kVerifyDepth);
    return SOAP_OK;
}

int ssl_password(char* buffer, int size, int /*rwflag*/, void* userdata)
{
    const char* password = static_cast<const char*>(userdata);
    if (password == nullptr)
        return 0;
    const size_t length = std::strlen(password);
    if (size < 0 || static_cast<size_t>(size) < length + 1)
        return 0;
    std::memcpy(buffer, password, length + 1);
    return static_cast<int>(length);
}
