// A key file renewed at the same path, as an administrator or a renewal job replaces it: new
// connections are served the new certificate, connections made before keep theirs, and the
// listener stays; a file that cannot be used is logged and the certificate in use stays.
#include "tests/soap/listener/listener_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class CertificateRenewal : public ListenerFixture {
protected:
    // The certificate, the intermediate and the key without a password, as one PEM text.
    static std::string Bundle(const std::string& name)
    {
        std::ostringstream bundle;
        for (const std::string& part : {name + ".pem", std::string("inter.pem"), name + ".key"})
            bundle << std::ifstream(testKeyFile(part)).rdbuf();
        return bundle.str();
    }

    // Put in place by a rename, as most tools replace a file.
    void Replace(const std::string& text) const
    {
        std::ofstream(path + ".new") << text;
        std::filesystem::rename(path + ".new", path);
    }

    // Written over in place, as cp does.
    void WriteOver(const std::string& text) const { std::ofstream(path, std::ios::trunc) << text; }

    static bool NewConnectionIsServed(uint16_t port, const std::string& commonName)
    {
        TlsClient client(port);
        return client.peerCommonName() == commonName;
    }

    void ListenWithTheServerCertificate()
    {
        Replace(Bundle("server"));
        Configure(port, path, "unused password");
        ASSERT_TRUE(StartAndAwaitBind(port));
    }

    const std::string path = std::filesystem::current_path() / "served.pem";
};

TEST_F(CertificateRenewal, NewCertificateAtTheSamePath_IsServedToNewConnections_AndOpenOnesKeepTheirs)
{
    ListenWithTheServerCertificate();
    TlsClient before(port);
    ASSERT_EQ("Verimond Test Server", before.peerCommonName());
    ASSERT_EQ(200, GetImvInfoOn(before));

    Replace(Bundle("other"));
    EXPECT_TRUE(Eventually([&] { return NewConnectionIsServed(port, "Verimond Other Server"); }));
    EXPECT_EQ(200, GetImvInfoOn(before));
    TlsClient renewed(port);
    EXPECT_EQ(200, GetImvInfoOn(renewed));

    WriteOver(Bundle("server"));
    EXPECT_TRUE(Eventually([&] { return NewConnectionIsServed(port, "Verimond Test Server"); }));
    EXPECT_EQ(200, GetImvInfoOn(renewed));
    EXPECT_EQ(200, GetImvInfoOn(before));
    EXPECT_EQ(1u, BindsOn(port));
    EXPECT_EQ(1u, CountLogged(folder, 50, "VMDSoapServer::VMDSoapServer(0x"));
}

TEST_F(CertificateRenewal, FileThatGivesNoCertificate_IsLogged_AndTheCertificateInUseIsServed)
{
    ListenWithTheServerCertificate();
    Replace("not a key file\n");
    EXPECT_TRUE(Eventually([&] {
        return CountLogged(folder, 1, "Key file \"" + path + "\" not usable: the file is neither a PEM certificate "
                                      "chain nor PKCS#12; new connections are served the certificate read before") ==
               1;
    }));
    TlsClient client(port);
    EXPECT_EQ("Verimond Test Server", client.peerCommonName());
    EXPECT_EQ(200, GetImvInfoOn(client));

    // Mended: the next change is followed.
    Replace(Bundle("other"));
    EXPECT_TRUE(Eventually([&] { return NewConnectionIsServed(port, "Verimond Other Server"); }));
}

}  // namespace
