// Saving the main dialog's settings and trusted clients: the values the dialog changed and, when
// it changed them, the rewrite of Clients, in one store transaction, so that the server sees the
// whole save or nothing of it and what other programs wrote meanwhile stays.
#include "configurator/mlvy_vmd_ui_dlg.h"

#include "configurator/encrypt_secret.h"
#include "configurator/format_resource.h"
#include "configurator/registry_values.h"
#include "configurator/resource.h"
#include "configurator/secret_mask.h"
#include "configurator/server_limits.h"
#include "configurator/stored_clients.h"
#include "foundation/ovq_windows_registry_key.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"

#include <type_traits>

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

// Writes each value that the dialog changed since it read it, or that the store does not hold in
// the type the server reads (missing, or a REG_EXPAND_SZ text); every value when the dialog read
// none. It stops at the first failure.
class ChangedValueWriter {
public:
    ChangedValueWriter(HKEY key, const SettingsValues& values, const std::optional<SettingsValues>& read)
        : key(key), values(values), read(read)
    {
    }

    template <typename Value>
    void Write(const char* name, Value SettingsValues::*field)
    {
        constexpr bool kText = std::is_same_v<Value, std::string>;
        if (status != ERROR_SUCCESS ||
            (read && values.*field == (*read).*field && StoredAs(key, name, kText ? REG_SZ : REG_DWORD)))
            return;
        if constexpr (kText)
            status = WriteTextValue(key, name, values.*field);
        else
            status = WriteDwordValue(key, name, static_cast<uint32_t>(values.*field));
    }

    LONG status = ERROR_SUCCESS;

private:
    HKEY key;
    const SettingsValues& values;
    const std::optional<SettingsValues>& read;
};

}  // namespace

SettingsValues CMlvyVmdUIDlg::CurrentValues(const std::string& newCertInfo) const
{
    return {securityType, currentPort, certificatePath, newCertInfo, logLevel, logSize};
}

bool CMlvyVmdUIDlg::PasswordTyped() const
{
    return password != kSecretMask && !(password.empty() && storedValues && storedValues->certInfo.empty());
}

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
    const bool passwordTyped = PasswordTyped();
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
    const SettingsValues values = CurrentValues(newCertInfo);
    const bool clientsChanged = !storedValues || !SameClients(clients, storedClients);
    const std::string caption = LoadResourceString(IDS_CONFIGURATION_CAPTION);
    std::list<InfoClient> replaceable = storedClients;
    for (;;) {
        std::optional<std::list<InfoClient>> found;
        const LONG status = WriteChanges(values, clientsChanged, replaceable, found);
        // The transaction has ended, rolled back unless it wrote, so that the store is not held
        // while a message is shown.
        if (found) {
            if (MessageBox(LoadResourceString(IDS_CLIENTS_CHANGED), caption, MB_YESNO) == IDNO)
                return false;
            replaceable = std::move(*found);
            continue;
        }
        if (status == ERROR_SUCCESS) {
            storedValues = values;
            if (clientsChanged)
                storedClients = clients;
            return true;
        }
        const char* reason = RegistryErrorMessage(status);
        MessageBox(FormatResourceString(IDS_SAVE_FAILED,
                                        reason != nullptr ? reason : ("error " + std::to_string(status)).c_str()),
                   caption, MB_OK);
        return false;
    }
}

LONG CMlvyVmdUIDlg::WriteChanges(const SettingsValues& values, bool clientsChanged,
                                 const std::list<InfoClient>& replaceable, std::optional<std::list<InfoClient>>& found)
{
    RegistryTransaction transaction;
    LONG status = transaction.beginStatus();
    ovqWindowsRegistryKey product;
    if (status == ERROR_SUCCESS)
        status = CreateKey(HKEY_LOCAL_MACHINE, LoadResourceString(IDS_PRODUCT_KEY).c_str(), product);
    if (status != ERROR_SUCCESS)
        return status;
    bool storedAsServerReads = true;
    std::list<InfoClient> stored = ReadStoredClients(product.key, &storedAsServerReads);
    if (clientsChanged && !SameClients(stored, replaceable)) {
        found = std::move(stored);
        return ERROR_SUCCESS;
    }
    // Unchanged clients are written again only to be stored as the server reads them, and only
    // while nobody else changed them.
    const bool rewriteClients = clientsChanged || (!storedAsServerReads && SameClients(stored, storedClients));
    ChangedValueWriter writer(product.key, values, storedValues);
    writer.Write("SecurityType", &SettingsValues::securityType);
    writer.Write("SecureSoapPort", &SettingsValues::port);
    writer.Write("Certificate", &SettingsValues::certificatePath);
    writer.Write("CertInfo", &SettingsValues::certInfo);
    writer.Write("LogLevel", &SettingsValues::logLevel);
    writer.Write("LogSize", &SettingsValues::logSize);
    status = writer.status;
    if (status == ERROR_SUCCESS && rewriteClients)
        status = RewriteClients(product.key, clients);
    product.close();
    if (status == ERROR_SUCCESS)
        status = transaction.commit();
    return status;
}
