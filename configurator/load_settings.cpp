// Loading the main dialog's settings and trusted clients from the product key.
#include "configurator/mlvy_vmd_ui_dlg.h"

#include "configurator/registry_values.h"
#include "configurator/resource.h"
#include "configurator/secret_mask.h"
#include "foundation/ovq_windows_registry_key.h"
#include "platform/ui/resource_module.h"

namespace {

constexpr uint32_t kTextBuffer = 2048;
constexpr DWORD kNameBuffer = 256;

uint32_t DwordOr(HKEY key, const char* name, uint32_t fallback)
{
    ReadDwordValue(key, name, fallback);
    return fallback;
}

}  // namespace

bool CMlvyVmdUIDlg::LoadSettings()
{
    const std::string productPath = LoadResourceString(IDS_PRODUCT_KEY);
    ovqWindowsRegistryKey product;
    const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, productPath.c_str(), 0, KEY_READ, &product.key);
    product.owned = status == ERROR_SUCCESS;
    if (status == ERROR_SUCCESS) {
        SetModified(false);
        securityType = DwordOr(product.key, "SecurityType", 2);
        port = DwordOr(product.key, "SecureSoapPort", 443);
        currentPort = port;
        certificatePath.clear();
        ReadTextValue(product.key, "Certificate", kTextBuffer, certificatePath);
        certInfo.clear();
        ReadTextValue(product.key, "CertInfo", kTextBuffer, certInfo);
        logLevel = static_cast<int>(DwordOr(product.key, "LogLevel", 255));
        logSize = static_cast<int>(DwordOr(product.key, "LogSize", 1000000));
        password = certInfo.empty() ? "" : kSecretMask;

        clients.clear();
        clientListView.DeleteAllItems();
        ovqWindowsRegistryKey list;
        if (RegOpenKeyExA(product.key, "Clients", 0, KEY_READ, &list.key) == ERROR_SUCCESS) {
            list.owned = true;
            char name[kNameBuffer];
            DWORD nameLength = kNameBuffer;
            for (DWORD index = 0;
                 RegEnumKeyExA(list.key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
                 ++index, nameLength = kNameBuffer) {
                ovqWindowsRegistryKey entry;
                if (RegOpenKeyExA(list.key, name, 0, KEY_READ, &entry.key) != ERROR_SUCCESS)
                    continue;
                entry.owned = true;
                InfoClient client;
                client.enabled = DwordOr(entry.key, "Enabled", 0) != 0;
                client.ipAddress = DwordOr(entry.key, "IPAddress", 0);
                client.range = DwordOr(entry.key, "Range", 0);
                ReadTextValue(entry.key, "SharedSecret", kTextBuffer, client.encryptedSecret);
                client.maskedSecret = client.encryptedSecret.empty() ? "" : kSecretMask;
                clients.push_back(client);
                InsertClientRow(client);
            }
        }
    } else if (status == ERROR_FILE_NOT_FOUND) {
        SetModified(false);
        securityType = 2;
        port = 443;
        currentPort = 0;
        certificatePath.clear();
        password.clear();
        logLevel = 0;
        logSize = 1000000;
    }
    product.close();
    UpdateData(FALSE);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}
