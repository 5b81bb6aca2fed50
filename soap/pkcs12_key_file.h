// The PKCS#12 key file loader: installs the end-entity certificate, its key and the chain
// certificates of a PKCS#12 structure into a TLS context.
#pragma once

#include <openssl/pkcs12err.h>
#include <openssl/ssl.h>

constexpr int kPkcs12Failed = 0;  // unreadable, no usable key or certificate, not valid now, refused
constexpr int kPkcs12Installed = 1;
constexpr int kPkcs12MacVerifyFailure = PKCS12_R_MAC_VERIFY_FAILURE;  // 113: wrong password, no MAC
constexpr int kPkcs12ParseError = PKCS12_R_PARSE_ERROR;               // 114: not DER PKCS#12

// password is a text, never null; a passwordLength of -1 takes it up to its NUL. An empty
// password is the empty text. Chain certificates stay in ctx even when a later step fails.
int ssl_use_pkcs12_file(SSL_CTX* ctx, const char* file, const char* password, int passwordLength);
int ssl_use_pkcs12_bio(SSL_CTX* ctx, BIO* bio, const char* password, int passwordLength);
