#include "tests/soap/listener/listener_fixture.h"

#include <string>

size_t CountLogged(const EngineTestFolder& folder, uint32_t level, const std::string& prefix)
{
    size_t count = 0;
    for (const LogLine& line : folder.LogLines()) {
        if (line.level == level && line.message.rfind(prefix, 0) == 0)
            ++count;
    }
    return count;
}

size_t CountFolded(const EngineTestFolder& folder, const std::string& line, const std::string& summary)
{
    size_t count = 0;
    for (const LogLine& logged : folder.LogLines()) {
        if (logged.level != 1)
            continue;
        if (logged.message.rfind(summary, 0) == 0)
            count += std::stoul(logged.message.substr(summary.size()));
        else if (logged.message.rfind(line, 0) == 0)
            ++count;
    }
    return count;
}

void ListenerFixture::SetUp()
{
    SetSoapListenAddress("127.0.0.1");
    AddTrustedClient("ClientInfo0", "127.0.0.1", 1, kApplianceSecret);
    ResetClientChecks();
    ASSERT_EQ(0u, StartEngine());
}

void ListenerFixture::TearDown()
{
    EXPECT_TRUE(StopAndAwaitEnd());
    SetSoapLimits({});
    SetSoapClockSource(nullptr);
    SetSoapListenAddress(nullptr);
    ResetClientChecks();
}

void ListenerFixture::Configure(uint32_t listenPort, const std::string& certificate, const std::string& password)
{
    SetProductDword("SecureSoapPort", listenPort);
    HKEY product = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_ALL_ACCESS, nullptr, &product, nullptr));
    const std::string secret = KvqText(password);
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(product, "Certificate", 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(certificate.c_str()),
                                            static_cast<DWORD>(certificate.size() + 1)));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(product, "CertInfo", 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(secret.c_str()),
                                            static_cast<DWORD>(secret.size() + 1)));
    RegCloseKey(product);
}

void ListenerFixture::SetProductDword(const char* name, uint32_t value)
{
    HKEY product = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_ALL_ACCESS, nullptr, &product, nullptr));
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExA(product, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
    RegCloseKey(product);
}

bool ListenerFixture::StartAndAwaitBind(uint32_t listenPort)
{
    if (StartSoapServer() != 0)
        return false;
    return Eventually([&] { return BindsOn(listenPort) != 0; });
}

void ListenerFixture::ListenWith(const std::function<void(SoapLimits&)>& change)
{
    SoapLimits limits;
    change(limits);
    SetSoapLimits(limits);
    ConfigurePem(port);
    ASSERT_TRUE(StartAndAwaitBind(port));
}

size_t ListenerFixture::BindsOn(uint32_t listenPort) const
{
    size_t count = 0;
    const std::string suffix = " port=" + std::to_string(listenPort);
    for (const LogLine& line : folder.LogLines()) {
        const std::string& text = line.message;
        if (line.level == 20 && text.rfind("Bind successful: socket=", 0) == 0 && text.size() >= suffix.size() &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
            ++count;
    }
    return count;
}

bool ListenerFixture::StopAndAwaitEnd()
{
    StopSoapServer();
    return Eventually([] { return !IsSoapServerRunning(); });
}

int ListenerFixture::GetImvInfoOn(TlsClient& client)
{
    return firstAnswer(client.exchange(AuthorizedPost(envelopeFile("get_imv_info_soap12_with_children.xml"),
                                                      kApplianceSecret)))
        .status;
}
