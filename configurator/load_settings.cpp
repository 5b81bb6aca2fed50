// Loading the main dialog's settings and trusted clients from the product key.
#include "configurator/mlvy_vmd_ui_dlg.h"

#include "configurator/registry_values.h"
#include "configurator/resource.h"
#include "configurator/secret_mask.h"
#include "configurator/stored_clients.h"
#include "foundation/ovq_windows_registry_key.h"
#include "platform/ui/ui.h"

namespace {

// Certificate and CertInfo are taken only when they fit 2048 bytes with their NUL; otherwise the
// fields cleared just before stay empty.
constexpr uint32_t kTextBuffer = 2048;

}  // namespace

bool CMlvyVmdUIDlg::LoadSettings()
{
    const std::string productPath = LoadResourceString(IDS_PRODUCT_KEY);
    ovqWindowsRegistryKey product;
    const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, productPath.c_str(), 0, KEY_READ, &product.key);
    product.owned = status == ERROR_SUCCESS;
    if (status == ERROR_SUCCESS) {
        SetModified(false);
        securityType = ReadDwordValueOr(product.key, "SecurityType", 2);
        port = ReadDwordValueOr(product.key, "SecureSoapPort", 443);
        // currentPort follows the loaded port, so OnChangePort counts only a later edit of it as a
        // change.
        currentPort = port;
        certificatePath.clear();
        ReadTextValue(product.key, "Certificate", kTextBuffer, certificatePath);
        certInfo.clear();
        ReadTextValue(product.key, "CertInfo", kTextBuffer, certInfo);
        logLevel = static_cast<int>(ReadDwordValueOr(product.key, "LogLevel", 255));
        logSize = static_cast<int>(ReadDwordValueOr(product.key, "LogSize", 1000000));
        // A stored CertInfo shows as the mask, which PasswordTyped does not treat as a new
        // password.
        password = certInfo.empty() ? "" : kSecretMask;

        clients = ReadStoredClients(product.key);
        clientListView.DeleteAllItems();
        for (const InfoClient& client : clients)
            InsertClientRow(client);
        storedClients = clients;
        // These snapshots are what SaveSettings compares against, so that it writes only what
        // changed.
        storedValues = CurrentValues(certInfo);
    } else if (status == ERROR_FILE_NOT_FOUND) {
        SetModified(false);
        securityType = 2;
        port = 443;
        // Unlike the found branch, currentPort 0 differs from the default port 443, and
        // storedValues is empty, so the next save writes every value.
        currentPort = 0;
        certificatePath.clear();
        password.clear();
        logLevel = 0;
        logSize = 1000000;
        storedClients.clear();
        storedValues.reset();
    }
    product.close();
    UpdateData(FALSE);
    // Any other failure keeps the members as they were, though UpdateData(FALSE) above still shows
    // them.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}
