// Saving the main dialog's settings and trusted clients: every value and the rewrite of Clients in
// one store transaction, so the server sees the whole save or nothing of it.
#include "configurator/mlvy_vmd_ui_dlg.h"

#include "configurator/encrypt_secret.h"
#include "configurator/format_resource.h"
#include "configurator/registry_values.h"
#include "configurator/resource.h"
#include "configurator/secret_mask.h"
#include "configurator/server_limits.h"
#include "foundation/ovq_windows_registry_key.h"
#include "platform/registry.h"
#include "platform/ui/resource_module.h"

namespace {

LONG CreateKey(HKEY parent, const char* name, ovqWindowsRegistryKey& key)
{
    const LONG status = RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                                        &key.key, nullptr);
    key.owned = status == ERROR_SUCCESS;
    return status;
}

// Deletes Clients with every client subkey and writes the clients anew as "ClientInfo%d" in list
// order.
LONG RewriteClients(HKEY product, const std::list<InfoClient>& clients)
{
    ovqWindowsRegistryKey existing;
    LONG status = RegOpenKeyExA(product, "Clients", 0, KEY_ALL_ACCESS, &existing.key);
    if (status == ERROR_SUCCESS) {
        existing.owned = true;
        existing.deleteAllSubKeys();
        existing.close();
        status = RegDeleteKeyA(product, "Clients");
    }
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return status;

    ovqWindowsRegistryKey list;
    status = CreateKey(product, "Clients", list);
    int number = 0;
    for (auto client = clients.begin(); status == ERROR_SUCCESS && client != clients.end(); ++client, ++number) {
        ovqWindowsRegistryKey entry;
        status = CreateKey(list.key, ("ClientInfo" + std::to_string(number)).c_str(), entry);
        if (status == ERROR_SUCCESS)
            status = WriteDwordValue(entry.key, "IPAddress", client->ipAddress);
        if (status == ERROR_SUCCESS)
            status = WriteDwordValue(entry.key, "Range", client->range);
        if (status == ERROR_SUCCESS)
            status = WriteDwordValue(entry.key, "Enabled", client->enabled ? 1 : 0);
        if (status == ERROR_SUCCESS)
            status = WriteTextValue(entry.key, "SharedSecret", client->encryptedSecret);
    }
    return status;
}

}  // namespace

bool CMlvyVmdUIDlg::SaveSettings()
{
    // A refused edit keeps its focus and stops the save.
    if (!UpdateData(TRUE))
        return false;
    currentPort = port;
    const std::string caption = LoadResourceString(IDS_CONFIGURATION_CAPTION);
    if (port > 65535) {
        MessageBox(FormatResourceString(IDS_PORT_RANGE, 0, 65535), caption, MB_OK);
        return false;
    }
    if (!ConfirmListenPort(port))
        return false;
    if (!modified)
        return true;

    if (certificatePath.size() > kServerTextLimit) {
        MessageBox(FormatResourceString(IDS_CERTIFICATE_TOO_LONG, kServerTextLimit), caption, MB_OK);
        certificateEdit.SetFocus();
        return false;
    }
    const bool passwordTyped = password != kSecretMask;
    std::string newCertInfo = certInfo;
    if (passwordTyped) {
        if (password.size() > kMaxStoredSecretBytes) {
            MessageBox(FormatResourceString(IDS_PASSWORD_TOO_LONG, kMaxStoredSecretBytes), caption, MB_OK);
            passwordEdit.SetFocus();
            return false;
        }
        const uint32_t code = EncryptSecret(password.data(), static_cast<uint32_t>(password.size()), newCertInfo);
        if (code != 0) {
            MessageBox(EncryptionFailureMessage(IDS_ENCRYPTION_FAILED, code), caption, MB_OK);
            return false;
        }
    }
    if (!WriteSettings(newCertInfo))
        return false;

    certInfo = newCertInfo;
    if (passwordTyped) {
        password = kSecretMask;
        UpdateData(FALSE);
    }
    SetModified(false);
    return true;
}

bool CMlvyVmdUIDlg::WriteSettings(const std::string& newCertInfo)
{
    LONG status = ERROR_SUCCESS;
    {
        RegistryTransaction transaction;
        status = transaction.beginStatus();
        ovqWindowsRegistryKey product;
        if (status == ERROR_SUCCESS)
            status = CreateKey(HKEY_LOCAL_MACHINE, LoadResourceString(IDS_PRODUCT_KEY).c_str(), product);
        if (status == ERROR_SUCCESS)
            status = WriteDwordValue(product.key, "SecurityType", securityType);
        if (status == ERROR_SUCCESS)
            status = WriteDwordValue(product.key, "SecureSoapPort", currentPort);
        if (status == ERROR_SUCCESS)
            status = WriteTextValue(product.key, "Certificate", certificatePath);
        if (status == ERROR_SUCCESS)
            status = WriteTextValue(product.key, "CertInfo", newCertInfo);
        if (status == ERROR_SUCCESS)
            status = WriteDwordValue(product.key, "LogLevel", static_cast<uint32_t>(logLevel));
        if (status == ERROR_SUCCESS)
            status = WriteDwordValue(product.key, "LogSize", static_cast<uint32_t>(logSize));
        if (status == ERROR_SUCCESS)
            status = RewriteClients(product.key, clients);
        product.close();
        if (status == ERROR_SUCCESS)
            status = transaction.commit();
    }
    // The group has ended, rolled back on failure, so that the store is not held while the message
    // is shown.
    if (status == ERROR_SUCCESS)
        return true;
    const char* reason = RegistryErrorMessage(status);
    MessageBox(FormatResourceString(IDS_SAVE_FAILED, reason != nullptr ? reason : ("error " + std::to_string(status)).c_str()),
               LoadResourceString(IDS_CONFIGURATION_CAPTION), MB_OK);
    return false;
}
