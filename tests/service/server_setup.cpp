#include "tests/service/server_setup.h"

#include "foundation/qlf_array.h"
#include "foundation/qlf_encrypt_kvq_imp.h"
#include "foundation/registry_settings.h"
#include "platform/registry/registry.h"
#include "tests/service/child_process.h"
#include "tests/soap/listener/loopback_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

constexpr const char* kCertificatePassword = "certificate's password";

// One key file for the whole test program: the children must decrypt with the same keys.
const std::string& KeyFile()
{
    static TempFolder* folder = new TempFolder;
    static const std::string path = *folder / "keys.bin";
    return path;
}

std::string KvqText(const std::string& secret)
{
    qlfArray<char> text;
    EXPECT_EQ(0u, qlfEncryptKvqImp<16>::encrypt(secret.data(), static_cast<uint32_t>(secret.size()), text, 1,
                                                  nullptr, 0));
    return text.getData();
}

void WriteValue(const std::string& keyPath, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size));
    RegCloseKey(key);
}

void WriteText(const std::string& keyPath, const char* name, const std::string& text)
{
    WriteValue(keyPath, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

sockaddr_in LoopbackAddress(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

ServerSetup::ServerSetup()
{
    setenv("VERIMOND_REGISTRY", (folder / "registry.db").c_str(), 1);
    setenv("VERIMOND_KEYFILE", KeyFile().c_str(), 1);
}

ServerSetup::~ServerSetup()
{
    unsetenv("VERIMOND_REGISTRY");
}

uint16_t ServerSetup::ConfigureListener()
{
    ChildOptions options;
    options.workingFolder = folder.path();
    options.environment = {{"VMD_CERT_PASSWORD", kCertificatePassword}};
    std::string output;
    EXPECT_EQ(0, RunToEnd({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                           "-keyout", "key.pem", "-out", "certificate.pem", "-days", "2", "-subj", "/CN=localhost",
                           "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-passout", "env:VMD_CERT_PASSWORD"},
                          output, options));
    const std::string keyFile = folder / "server.pem";
    {
        std::ofstream combined(keyFile);
        combined << std::ifstream(certificate()).rdbuf() << std::ifstream(folder / "key.pem").rdbuf();
    }
    const uint16_t port = FreePort();
    WriteDword(kProductKeyPath, "SecureSoapPort", port);
    WriteText(kProductKeyPath, "Certificate", keyFile);
    WriteText(kProductKeyPath, "CertInfo", KvqText(kCertificatePassword));
    return port;
}

void ServerSetup::AddAppliance()
{
    const std::string client = std::string(kProductKeyPath) + "\\Clients\\ClientInfo0";
    WriteDword(client, "IPAddress", INADDR_LOOPBACK);
    WriteDword(client, "Range", 1);
    WriteDword(client, "Enabled", 1);
    WriteText(client, "SharedSecret", KvqText(kApplianceSecret));
}

void ServerSetup::RegisterImv(const std::string& name, const std::string& pluginPath)
{
    const std::string key = std::string(kImvsKeyPath) + "\\" + name;
    WriteText(key, "Path", pluginPath);
    WriteText(key, "Description", name);
}

uint16_t FreePort()
{
    return FreeLoopbackPort();
}

bool PortAccepts(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackAddress(port);
    const bool accepted = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

bool KeyExists(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void WriteDword(const std::string& keyPath, const char* name, uint32_t value)
{
    WriteValue(keyPath, name, REG_DWORD, &value, sizeof value);
}

uint32_t StoredVersionListNumber()
{
    uint32_t number = 0;
    return ReadVersionListNumber(number);
}

std::string PostOverHttps(uint16_t port, const std::string& certificate, const std::string& envelopeFile)
{
    std::string output;
    // The bound only ends a hung exchange: a loaded machine may take many seconds for one.
    RunToEnd({"curl", "-sS", "--max-time", "60", "--cacert", certificate, "-u",
              std::string("appliance:") + kApplianceSecret, "-H", "Content-Type: application/soap+xml; charset=utf-8",
              "--data-binary", "@" + envelopeFile, "https://127.0.0.1:" + std::to_string(port) + "/"},
             output);
    return output;
}
