// The listener's server TLS context: the runtime's soap_ssl_server_context with our own context
// routine, which reads the key file as PEM and, when it holds no PEM certificate, as PKCS#12.
#pragma once

#include <string>

struct soap;

constexpr const char* kTlsSessionIdContext = "verimondServer";

// Builds soap->ctx from the key file and its password (a text, empty when there is none):
// SOAP_OK, or SOAP_SSL_ERROR with fault string "SSL error" and the failing step as fault detail.
// The context keeps no pointer to the password, and our copy of it is wiped before returning.
int SetupServerTlsContext(struct soap* soap, const char* keyFile, const char* password);

// Why the key file gave no TLS context, in the system's words: the error of opening it, what is
// wrong with its key, password or certificates, or else OpenSSL's reason for the first failure.
// Called right after SetupServerTlsContext failed.
std::string KeyFileFailure(const char* keyFile);

// The context routine (soap->fsslauth): creates the context when there is none, installs the
// certificate, key and chain of soap->keyfile; never asks the client for a certificate.
int ssl_auth_init(struct soap* soap);

// PEM pass-phrase callback; userdata is the password text. Returns 0 when the text and its NUL do
// not fit into the buffer, or when there is no password.
int ssl_password(char* buffer, int size, int rwflag, void* userdata);
