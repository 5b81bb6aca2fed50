#include "soap/pkcs12_key_file.h"

#include "soap/openssl_holders.h"
#include "soap/tls_library.h"

#include <cstring>
#include <vector>

namespace {

struct Password {
    const char* text;
    int length;
};

// What the safes yield, in file order: the first key that could be read, the last
// certificate that is not a CA, and the self-signed CA certificates, which are not sent as
// chain certificates but may be the server's own.
struct KeyAndCertificate {
    EvpPkeyHolder key;
    X509Holder endEntity;
    std::vector<X509Holder> selfSigned;
};

bool IsCa(X509* certificate)
{
    BasicConstraintsHolder constraints(static_cast<BASIC_CONSTRAINTS*>(
        X509_get_ext_d2i(certificate, NID_basic_constraints, nullptr, nullptr)));
    return constraints != nullptr && constraints->ca;
}

// Judged only when the public key can be read.
bool IsSelfSigned(X509* certificate)
{
    EVP_PKEY* publicKey = X509_get0_pubkey(certificate);
    return publicKey != nullptr
        && X509_NAME_cmp(X509_get_issuer_name(certificate), X509_get_subject_name(certificate)) == 0
        && X509_verify(certificate, publicKey) != 0;
}

EVP_PKEY* KeyOf(const PKCS12_SAFEBAG* bag, const Password& password)
{
    if (PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag) {
        const PKCS8_PRIV_KEY_INFO* plain = PKCS12_SAFEBAG_get0_p8inf(bag);
        return plain != nullptr ? EVP_PKCS82PKEY(plain) : nullptr;
    }
    Pkcs8Holder decrypted(PKCS12_decrypt_skey(bag, password.text, password.length));
    return decrypted != nullptr ? EVP_PKCS82PKEY(decrypted.get()) : nullptr;
}

// False only when the context refuses a chain certificate.
bool TakeCertificate(SSL_CTX* ctx, const PKCS12_SAFEBAG* bag, KeyAndCertificate& found)
{
    if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate)
        return true;
    X509Holder certificate(PKCS12_SAFEBAG_get1_cert(bag));
    if (certificate == nullptr)
        return true;
    if (!IsCa(certificate.get())) {
        found.endEntity = std::move(certificate);
        return true;
    }
    if (IsSelfSigned(certificate.get())) {
        found.selfSigned.push_back(std::move(certificate));  // a root is not sent to clients
        return true;
    }
    // On success the context owns the reference we hand it.
    if (SSL_CTX_add_extra_chain_cert(ctx, certificate.get()) <= 0)
        return false;
    certificate.release();
    return true;
}

bool TakeBag(SSL_CTX* ctx, const PKCS12_SAFEBAG* bag, const Password& password, KeyAndCertificate& found)
{
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag:
    case NID_pkcs8ShroudedKeyBag:
        if (found.key == nullptr)
            found.key.reset(KeyOf(bag, password));
        return true;
    case NID_certBag:
        return TakeCertificate(ctx, bag, found);
    default:
        return true;
    }
}

// Null for safes of other types and for safes that do not decrypt with the password.
SafeBagStackHolder BagsOf(PKCS7* safe, const Password& password)
{
    switch (OBJ_obj2nid(safe->type)) {
    case NID_pkcs7_data:
        return SafeBagStackHolder(PKCS12_unpack_p7data(safe));
    case NID_pkcs7_encrypted:
        return SafeBagStackHolder(PKCS12_unpack_p7encdata(safe, password.text, password.length));
    default:
        return nullptr;
    }
}

// A time that cannot be evaluated does not fail the check.
bool IsValidNow(X509* certificate)
{
    return X509_cmp_time(X509_get0_notBefore(certificate), nullptr) <= 0
        && X509_cmp_time(X509_get0_notAfter(certificate), nullptr) >= 0;
}

}  // namespace

int ssl_use_pkcs12_file(SSL_CTX* ctx, const char* file, const char* password, int passwordLength)
{
    BioHolder bio(BIO_new(BIO_s_file()));
    if (bio == nullptr || BIO_read_filename(bio.get(), file) <= 0)
        return kPkcs12Failed;
    return ssl_use_pkcs12_bio(ctx, bio.get(), password, passwordLength);
}

int ssl_use_pkcs12_bio(SSL_CTX* ctx, BIO* bio, const char* password, int passwordLength)
{
    InitTlsLibrary();
    const Password given{password, passwordLength == -1 ? static_cast<int>(std::strlen(password)) : passwordLength};

    Pkcs12Holder pkcs12(d2i_PKCS12_bio(bio, nullptr));
    if (pkcs12 == nullptr)
        return kPkcs12ParseError;
    if (PKCS12_verify_mac(pkcs12.get(), given.text, given.length) != 1)
        return kPkcs12MacVerifyFailure;
    Pkcs7StackHolder safes(PKCS12_unpack_authsafes(pkcs12.get()));
    if (safes == nullptr)
        return kPkcs12Failed;

    KeyAndCertificate found;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        SafeBagStackHolder bags = BagsOf(sk_PKCS7_value(safes.get(), i), given);
        for (int j = 0; bags != nullptr && j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
            if (bag != nullptr && !TakeBag(ctx, bag, given, found))
                return kPkcs12Failed;
        }
    }

    // Without a certificate that is not a CA, a self-signed one that matches the key is the
    // server's own (as openssl req -x509 makes it).
    for (size_t i = 0; found.endEntity == nullptr && found.key != nullptr && i < found.selfSigned.size(); ++i) {
        if (X509_check_private_key(found.selfSigned[i].get(), found.key.get()) == 1)
            found.endEntity = std::move(found.selfSigned[i]);
    }
    if (found.key == nullptr || found.endEntity == nullptr
        || X509_check_private_key(found.endEntity.get(), found.key.get()) != 1)
        return kPkcs12Failed;
    if (!IsValidNow(found.endEntity.get()))
        return kPkcs12Failed;
    if (SSL_CTX_use_certificate(ctx, found.endEntity.get()) <= 0
        || SSL_CTX_use_PrivateKey(ctx, found.key.get()) <= 0)
        return kPkcs12Failed;
    return kPkcs12Installed;
}
