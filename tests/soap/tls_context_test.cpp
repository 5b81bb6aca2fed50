/*
 * Checks SetupServerTlsContext against the key files made by the script. Accepted PEM and PKCS#12
 * files must give a handshake that sends the server and intermediate certificates, without the
 * root, and asks for no client certificate. Refused files must fail with SOAP_SSL_ERROR, with a
 * fault detail naming the failing step and a KeyFileFailure reason naming the file's fault.
 * Further tests check options of the built SSL_CTX, that no password pointer outlives setup, the
 * bounds of the ssl_password callback, and a full gSOAP call over the context into the service
 * stub.
 */
#include "soap/openssl_holders.h"
#include "soap/tls_context.h"
#include "tests/soap/service_stub.h"
#include "tests/soap/soap_context.h"
#include "tests/soap/test_key_files.h"
#include "tests/soap/tls_loopback.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Chain = std::vector<std::string>;

// Common names as the client receives them, leaf first. The root that server.p12 holds must not
// appear, so the chain has exactly two entries.
const Chain kServerAndIntermediate = {"Verimond Test Server", "Verimond Test Intermediate"};

struct AcceptedCase {
    const char* name;
    const char* file;
    const char* password;
};

// Lets gtest print a parameter by its name in failure messages instead of as raw bytes.
void PrintTo(const AcceptedCase& row, std::ostream* out)
{
    *out << row.name;
}

const AcceptedCase kAcceptedCases[] = {
    {"PemWithEncryptedKeyAndIntermediate", "server_chain.pem", kPemPassword},
    {"Pkcs12WithIntermediateAndRoot", "server.p12", kP12Password},
    {"Pkcs12Legacy", "server_legacy.p12", kP12Password},
};

class TlsContextAccepted : public ::testing::TestWithParam<AcceptedCase> {
protected:
    SoapContext server = newSoapContext();
};

TEST_P(TlsContextAccepted, HandshakeSendsChainWithoutRootAndAsksNoClientCertificate)
{
    const AcceptedCase& accepted = GetParam();
    ASSERT_EQ(SetupServerTlsContext(server.get(), testKeyFile(accepted.file).c_str(), accepted.password), SOAP_OK);

    TlsHandshake handshake;
    // With serve false only the handshake runs. handshake is written on the client thread, which
    // acceptOnLoopback joins before returning, so the checks below read a finished value.
    EXPECT_EQ(acceptOnLoopback(server.get(), [&](int port) { handshake = handshakeWithClient(port); }, false),
              SOAP_OK);
    EXPECT_TRUE(handshake.connected);
    EXPECT_EQ(handshake.chain, kServerAndIntermediate);
    EXPECT_FALSE(handshake.certificateRequested);
}

INSTANTIATE_TEST_SUITE_P(KeyFiles, TlsContextAccepted, ::testing::ValuesIn(kAcceptedCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    const char* file;
    const char* password;
    const char* detail;
    const char* reason;  // what the log line gives as the file's fault
};

void PrintTo(const RefusedCase& row, std::ostream* out)
{
    *out << row.name;
}

constexpr const char* kNeither = "the file is neither a PEM certificate chain nor PKCS#12";
constexpr const char* kNotValidNow = "the PKCS#12 file holds no certificate with its key that is valid now";

// Each row pairs the fault detail, which names the stage that failed, with the reason the file
// itself gives. The PEM rows fail while reading the key; the others fail at the certificate-key
// stage, and for a missing file the reason is the system's error text.
const RefusedCase kRefusedCases[] = {
    {"PemWrongPassword", "server_chain.pem", "wrong", "Can't read key file", "the password does not decrypt the key"},
    {"PemEmptyPassword", "server_chain.pem", "", "Can't read key file", "the password does not decrypt the key"},
    {"PemWithoutKey", "server_without_key.pem", kPemPassword, "Can't read key file",
     "the file holds no private key after its certificates"},
    {"Pkcs12WrongPassword", "server.p12", "wrong", "Can't read certificate key file",
     "the password does not open the PKCS#12 file"},
    {"Pkcs12Expired", "expired.p12", kP12Password, "Can't read certificate key file", kNotValidNow},
    {"Pkmg04NyhOdoCsdwy", "future.p12", kP12Password, "Can't read certificate key file", kNotValidNow},
    {"DerCertificateAlone", "server.der", kP12Password, "Can't read certificate key file", kNeither},
    {"NotAKeyFile", "not_a_key.txt", kP12Password, "Can't read certificate key file", kNeither},
    {"MissingFile", "missing.pem", kP12Password, "Can't read certificate key file", "No such file or directory"},
};

class TlsContextRefused : public ::testing::TestWithParam<RefusedCase> {
protected:
    SoapContext server = newSoapContext();
};

TEST_P(TlsContextRefused, SslErrorFaultNamesTheFailingStepAndTheLogTheFilesFault)
{
    const RefusedCase& refused = GetParam();
    const std::string file = testKeyFile(refused.file);
    EXPECT_EQ(SetupServerTlsContext(server.get(), file.c_str(), refused.password), SOAP_SSL_ERROR);
    // The reason is asked for separately, from the path alone and without the password.
    EXPECT_EQ(KeyFileFailure(file.c_str()), refused.reason);
    EXPECT_EQ(server->error, SOAP_SSL_ERROR);
    EXPECT_STREQ(*soap_faultstring(server.get()), "SSL error");
    EXPECT_STREQ(*soap_faultdetail(server.get()), refused.detail);
}

INSTANTIATE_TEST_SUITE_P(KeyFiles, TlsContextRefused, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TlsContext, SettingsOfTheBuiltContext)
{
    SoapContext server = newSoapContext();
    ASSERT_EQ(SetupServerTlsContext(server.get(), testKeyFile("server.p12").c_str(), kP12Password), SOAP_OK);

    SSL_CTX* ctx = server->ctx;
    // Masked so that every SSL_OP_ALL bit must be set, while further options may be set as well.
    EXPECT_EQ(SSL_CTX_get_options(ctx) & SSL_OP_ALL, static_cast<uint64_t>(SSL_OP_ALL));
    EXPECT_EQ(SSL_CTX_get_verify_mode(ctx), SSL_VERIFY_NONE);
    EXPECT_EQ(SSL_CTX_get_verify_depth(ctx), 9);
}

TEST(TlsContext, NothingKeepsPointingAtThePassword)
{
    SoapContext server = newSoapContext();
    ASSERT_EQ(SetupServerTlsContext(server.get(), testKeyFile("server_chain.pem").c_str(), kPemPassword), SOAP_OK);

    // Both the context field and the SSL_CTX callback userdata must be null after setup, and a
    // soap_copy of the server must not carry a password either.
    EXPECT_EQ(server->password, nullptr);
    EXPECT_EQ(SSL_CTX_get_default_passwd_cb_userdata(server->ctx), nullptr);
    SoapContext connection(soap_copy(server.get()));
    EXPECT_EQ(connection->password, nullptr);
}

TEST(TlsContext, PasswordCallbackNeedsRoomForTheTextAndItsNul)
{
    char password[] = "secret";
    char buffer[7];
    // A size of 7 holds the 6 characters plus their NUL, so 6 is returned; a size of 6 leaves no
    // room for the NUL and gives 0, as does a null password.
    EXPECT_EQ(ssl_password(buffer, 7, 0, password), 6);
    EXPECT_STREQ(buffer, "secret");
    EXPECT_EQ(ssl_password(buffer, 6, 0, password), 0);
    EXPECT_EQ(ssl_password(buffer, 7, 0, nullptr), 0);
}

TEST(TlsContext, GsoapClientCallsTheServiceOverTheContext)
{
    // Clears the shared stub and sets only the version and a 3-byte reply, so the response must
    // carry 5 and a blob of size 3.
    serviceStub = {};
    serviceStub.version = 5;
    serviceStub.reply = Bytes{1, 2, 3};
    SoapContext server = newSoapContext();
    ASSERT_EQ(SetupServerTlsContext(server.get(), testKeyFile("server_legacy.p12").c_str(), kP12Password), SOAP_OK);

    int callResult = -1;
    ns__ReceiveMessageResponse response;
    SoapContext client = newSoapContext();
    const auto call = [&](int port) {
        // Timeouts let a stuck connection end the client thread instead of blocking the join in
        // acceptOnLoopback.
        client->connect_timeout = client->recv_timeout = client->send_timeout = 10;
        // The client does not authenticate the server, so the test certificates need no trust
        // setup.
        soap_ssl_client_context(client.get(), SOAP_SSL_NO_AUTHENTICATION, nullptr, nullptr, nullptr, nullptr, nullptr);
        xsd__base64Binary message;
        callResult = soap_call_ns__ReceiveMessage(
            client.get(), ("https://127.0.0.1:" + std::to_string(port) + "/verimond").c_str(), nullptr, 7, message,
            &response);
    };
    // serve is true, so after the handshake soap_serve dispatches the request to
    // ns__ReceiveMessage, which pushes the 7 sent as the connection ID into numbers.
    EXPECT_EQ(acceptOnLoopback(server.get(), call, true), SOAP_OK);
    ASSERT_EQ(callResult, SOAP_OK);
    EXPECT_EQ(serviceStub.numbers, std::vector<uint32_t>{7});
    EXPECT_EQ(response.nOutImvListVersionNumber, 5u);
    ASSERT_EQ(response.strBinaryVerimondServerResponse.__size, 3);
}

}  // namespace
