/*
 * Checks ssl_use_pkcs12_file and ssl_use_pkcs12_bio by loading test key files into a fresh server
 * SSL_CTX and comparing the result code the loader returns. A table covers good files, wrong
 * passwords, files in other formats and files that parse but cannot be installed. After any failed
 * load, the context must hold no certificate. Further tests look at what a successful load
 * installs: the certificate and matching key, and the extra chain. The password length -1 lets the
 * whole text count, while a positive length limits how much of it is read.
 */
#include "soap/openssl_holders.h"
#include "soap/pkcs12_key_file.h"
#include "tests/soap/test_key_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

namespace {

std::string CommonName(X509* certificate)
{
    // The buffer starts zeroed, so a subject without a common name yields the empty text and the
    // comparisons simply fail.
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
    return name;
}

// One table row: the test name, the file name given to testKeyFile, the password passed with
// length -1, and the result code the loader must return.
struct LoadCase {
    const char* name;
    const char* file;
    const char* password;
    int expected;
};

// Lets gtest print a row by its name alone in messages instead of dumping its bytes.
void PrintTo(const LoadCase& row, std::ostream* out)
{
    *out << row.name;
}

// Expected codes by cause. A wrong, missing or unexpected password gives the MAC failure. A file
// that is not PKCS#12 (DER, PEM or text) gives the parse error. A missing file, or one that parses
// but has no key, is outside its validity period or has a later end entity not matching the key,
// gives the general failure.
const LoadCase kLoadCases[] = {
    {"KeyEndEntityIntermediateAndRoot", "server.p12", kP12Password, kPkcs12Installed},
    {"LegacyRc2Encryption", "server_legacy.p12", kP12Password, kPkcs12Installed},
    {"EmptyPasswordIsTheEmptyText", "empty_password.p12", "", kPkcs12Installed},
    {"WrongPassword", "server.p12", "wrong", kPkcs12MacVerifyFailure},
    {"EmptyInsteadOfPassword", "server.p12", "", kPkcs12MacVerifyFailure},
    {"PasswordForFileWithout", "empty_password.p12", kP12Password, kPkcs12MacVerifyFailure},
    {"DerCertificateAlone", "server.der", kP12Password, kPkcs12ParseError},
    {"PemBundle", "server_chain.pem", kP12Password, kPkcs12ParseError},
    {"TextFile", "not_a_key.txt", kP12Password, kPkcs12ParseError},
    {"MissingFile", "missing.p12", kP12Password, kPkcs12Failed},
    {"NoKey", "no_key.p12", kP12Password, kPkcs12Failed},
    {"ExpiredYesterday", "expired.p12", kP12Password, kPkcs12Failed},
    {"ValidFromTomorrow", "future.p12", kP12Password, kPkcs12Failed},
    {"LaterEndEntityDoesNotMatchKey", "two_end_entities.p12", kP12Password, kPkcs12Failed},
    {"SelfSigned", "self_signed.p12", kP12Password, kPkcs12Installed},
    {"SelfSignedLegacy", "self_signed_legacy.p12", kP12Password, kPkcs12Installed},
};

class Pkcs12KeyFile : public ::testing::TestWithParam<LoadCase> {
protected:
    // Each parameter gets its own new context, so a failed load is judged against a context
    // nothing was installed in before.
    SslCtxHolder ctx{SSL_CTX_new(TLS_server_method())};
};

TEST_P(Pkcs12KeyFile, LoaderResult)
{
    const LoadCase& load = GetParam();
    EXPECT_EQ(ssl_use_pkcs12_file(ctx.get(), testKeyFile(load.file).c_str(), load.password, -1), load.expected);
    // A refusal must leave nothing half-installed: no certificate may remain in the context.
    if (load.expected != kPkcs12Installed) {
        EXPECT_EQ(SSL_CTX_get0_certificate(ctx.get()), nullptr);
    }
}

// Test names come from the row names, so these must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Files, Pkcs12KeyFile, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pkcs12KeyFileContents, InstallsEndEntityAndKeyAndOnlyTheIntermediateAsChain)
{
    SslCtxHolder ctx(SSL_CTX_new(TLS_server_method()));
    ASSERT_EQ(ssl_use_pkcs12_file(ctx.get(), testKeyFile("server.p12").c_str(), kP12Password, -1), kPkcs12Installed);

    X509* certificate = SSL_CTX_get0_certificate(ctx.get());
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(CommonName(certificate), "Verimond Test Server");
    EXPECT_EQ(SSL_CTX_check_private_key(ctx.get()), 1);
    // The chain certificate stays usable after the loader freed everything it took.
    STACK_OF(X509)* chain = nullptr;
    SSL_CTX_get_extra_chain_certs(ctx.get(), &chain);
    // server.p12 holds a root as well, yet exactly one extra chain certificate is expected: the
    // intermediate.
    ASSERT_EQ(sk_X509_num(chain), 1);
    EXPECT_EQ(CommonName(sk_X509_value(chain, 0)), "Verimond Test Intermediate");
}

TEST(Pkcs12KeyFileContents, SelfSignedCertificateWithoutEndEntity_IsTheServersOwnAndNoChainCertificate)
{
    SslCtxHolder ctx(SSL_CTX_new(TLS_server_method()));
    ASSERT_EQ(ssl_use_pkcs12_file(ctx.get(), testKeyFile("self_signed.p12").c_str(), kP12Password, -1),
              kPkcs12Installed);
    X509* certificate = SSL_CTX_get0_certificate(ctx.get());
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(CommonName(certificate), "Verimond Self-Signed");
    EXPECT_EQ(SSL_CTX_check_private_key(ctx.get()), 1);
    STACK_OF(X509)* chain = nullptr;
    SSL_CTX_get_extra_chain_certs(ctx.get(), &chain);
    // A context that never got extra chain certificates may report a null stack rather than an
    // empty one, so either is accepted.
    EXPECT_TRUE(chain == nullptr || sk_X509_num(chain) == 0);
}

TEST(Pkcs12KeyFileContents, PasswordLengthLimitsTheText)
{
    SslCtxHolder ctx(SSL_CTX_new(TLS_server_method()));
    const std::string longer = std::string(kP12Password) + "tail";
    // With length -1 the appended "tail" counts, so the MAC check fails; the second call reuses
    // the same still-empty context and succeeds, because only strlen(kP12Password) bytes of the
    // same text are read.
    EXPECT_EQ(ssl_use_pkcs12_file(ctx.get(), testKeyFile("server.p12").c_str(), longer.c_str(), -1),
              kPkcs12MacVerifyFailure);
    EXPECT_EQ(ssl_use_pkcs12_file(ctx.get(), testKeyFile("server.p12").c_str(), longer.c_str(),
                                  static_cast<int>(std::strlen(kP12Password))),
              kPkcs12Installed);
}

TEST(Pkcs12KeyFileContents, ReadsFromAnyStream)
{
    SslCtxHolder ctx(SSL_CTX_new(TLS_server_method()));
    // The bio variant takes any open stream; here a file BIO on the legacy-encrypted file.
    BioHolder file(BIO_new_file(testKeyFile("server_legacy.p12").c_str(), "rb"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ssl_use_pkcs12_bio(ctx.get(), file.get(), kP12Password, -1), kPkcs12Installed);
}

}  // namespace
