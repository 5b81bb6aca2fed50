// Trusted clients written into the test's registry store as the configurator saves them: one
// subkey of Clients each, its secret as {kvq} text with key index 1.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "foundation/qlf_array.h"
#include "foundation/qlf_encrypt_kvq_imp.h"
#include "foundation/registry_settings.h"
#include "platform/registry/registry.h"
#include "soap/client_refusals.h"
#include "soap/vmd_client_list.h"

inline const std::string kClientsKeyPath = std::string(kProductKeyPath) + "\\Clients";

// Dotted IPv4 text in host order, first octet most significant.
inline uint32_t HostOrderAddress(const char* dotted)
{
    in_addr address{};
    EXPECT_EQ(1, inet_pton(AF_INET, dotted, &address)) << dotted;
    return ntohl(address.s_addr);
}

// A test starts with the client list to be loaded again and no refusals remembered.
inline void ResetClientChecks()
{
    MarkClientListForReload();
    clientRefusals.Clear();
}

inline std::string KvqText(const std::string& secret)
{
    qlfArray<char> text;
    EXPECT_EQ(0u, qlfEncryptKvqImp<16>::encrypt(secret.data(), static_cast<uint32_t>(secret.size()), text, 1,
                                                  nullptr, 0));
    return std::string(text.getData());
}

class ClientSubkey {
public:
    explicit ClientSubkey(const std::string& name)
    {
        const std::string path = kClientsKeyPath + "\\" + name;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
    }
    ~ClientSubkey() { RegCloseKey(key); }
    ClientSubkey(const ClientSubkey&) = delete;
    ClientSubkey& operator=(const ClientSubkey&) = delete;

    void SetDword(const char* name, uint32_t value)
    {
        Set(name, REG_DWORD, &value, sizeof value);
    }
    // The text with its NUL, or without it when unterminated.
    void SetText(const char* name, const std::string& text, bool unterminated = false)
    {
        Set(name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + (unterminated ? 0 : 1)));
    }
    void Set(const char* name, DWORD type, const void* data, DWORD size)
    {
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size));
    }

    void Delete(const char* name) { EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, name)); }

private:
    HKEY key = nullptr;
};

// A client as the configurator writes it.
inline void AddTrustedClient(const std::string& name, const char* ipAddress, uint32_t range,
                             const std::string& secret, uint32_t enabled = 1)
{
    ClientSubkey client(name);
    client.SetDword("IPAddress", HostOrderAddress(ipAddress));
    client.SetDword("Range", range);
    client.SetDword("Enabled", enabled);
    client.SetText("SharedSecret", KvqText(secret));
}
