// Owning holders for the OpenSSL objects the TLS code takes; each frees with its own function.
#pragma once

#include <openssl/bio.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

template <auto Free>
struct OpenSslFree {
    template <typename T>
    void operator()(T* object) const
    {
        Free(object);
    }
};

struct Pkcs7StackFree {
    void operator()(STACK_OF(PKCS7) * safes) const { sk_PKCS7_pop_free(safes, PKCS7_free); }
};

struct SafeBagStackFree {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * bags) const { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
};

using BioHolder = std::unique_ptr<BIO, OpenSslFree<BIO_free>>;
using X509Holder = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using EvpPkeyHolder = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using Pkcs12Holder = std::unique_ptr<PKCS12, OpenSslFree<PKCS12_free>>;
using Pkcs8Holder = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslFree<PKCS8_PRIV_KEY_INFO_free>>;
using BasicConstraintsHolder = std::unique_ptr<BASIC_CONSTRAINTS, OpenSslFree<BASIC_CONSTRAINTS_free>>;
using SslCtxHolder = std::unique_ptr<SSL_CTX, OpenSslFree<SSL_CTX_free>>;
using SslHolder = std::unique_ptr<SSL, OpenSslFree<SSL_free>>;
using Pkcs7StackHolder = std::unique_ptr<STACK_OF(PKCS7), Pkcs7StackFree>;
using SafeBagStackHolder = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafeBagStackFree>;
