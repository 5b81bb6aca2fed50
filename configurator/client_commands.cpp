// The client list's commands: Add, Edit and Delete, and the double-click on the list.
#include "configurator/mlvy_vmd_ui_dlg.h"

#include "configurator/add_client_dlg.h"
#include "configurator/client_lookup.h"
#include "configurator/encrypt_secret.h"
#include "configurator/resource.h"
#include "configurator/secret_mask.h"
#include "platform/ui/ui.h"

#include <algorithm>

namespace {

// The secret's {kvq} text into text; the failure's message when it cannot be encrypted.
bool Encrypt(const std::string& secret, std::string& text, std::string& failure)
{
    const uint32_t code = EncryptSecret(secret.data(), static_cast<uint32_t>(secret.size()), text);
    if (code != 0)
        failure = EncryptionFailureMessage(IDS_SECRET_ENCRYPTION_FAILED, code);
    return code == 0;
}

}  // namespace

void CMlvyVmdUIDlg::OnAddClient()
{
    AddClientDlg dialog(this);
    dialog.title = "Add Client";
    dialog.enabled = TRUE;
    dialog.range = 1;
    dialog.ipAddress = 0;
    // After a refusal the dialog comes again with what was typed.
    while (dialog.DoModal() == IDOK) {
        const std::string address = DottedAddress(dialog.ipAddress);
        const std::string caption = LoadResourceString(IDS_ERROR_ADDING_CLIENT);
        InfoClient existing;
        InfoClient client;
        std::string failure;
        if (dialog.secret.empty()) {
            MessageBox(LoadResourceString(IDS_CLIENT_EMPTY), caption, MB_OK);
        } else if (FindClient(address, clients, existing, false)) {
            MessageBox(LoadResourceString(IDS_CLIENT_PRESENT), caption, MB_OK);
        } else if (!Encrypt(dialog.secret, client.encryptedSecret, failure)) {
            MessageBox(failure, caption, MB_OK);
        } else {
            client.ipAddress = dialog.ipAddress;
            client.enabled = dialog.enabled != FALSE;
            client.range = dialog.range;
            client.maskedSecret = kSecretMask;
            clients.push_back(client);
            InsertClientRow(client);
            SetModified(true);
            return;
        }
    }
}

int CMlvyVmdUIDlg::SelectedClientRow(const char* noRowsText, const char* caption)
{
    if (clientListView.GetItemCount() == 0) {
        MessageBox(noRowsText, caption, MB_OK);
        return -1;
    }
    const int row = clientListView.GetNextItem(-1, LVNI_SELECTED);
    if (row < 0)
        MessageBox("Nothing selected", caption, MB_OK);
    return row;
}

void CMlvyVmdUIDlg::OnEditClient()
{
    const int row = SelectedClientRow("Nothing to edit", "Edit Client");
    if (row >= 0)
        EditClient(row);
}

void CMlvyVmdUIDlg::EditClient(int row)
{
    const std::string address = clientListView.GetItemText(row, 0);
    InfoClient client;
    FindClient(address, clients, client, false);
    AddClientDlg dialog(this);
    dialog.title = "Edit Client";
    dialog.range = client.range;
    dialog.enabled = client.enabled ? TRUE : FALSE;
    dialog.ipAddress = client.ipAddress;
    dialog.secret = client.maskedSecret;
    // An empty secret would make the server skip the client, and an address that another client
    // has would make two clients one: both refused as Add refuses them, and the dialog comes again.
    std::string encrypted;
    for (;;) {
        if (dialog.DoModal() != IDOK)
            return;
        std::string failure;
        InfoClient other;
        if (dialog.secret.empty())
            MessageBox(LoadResourceString(IDS_CLIENT_EMPTY), "Edit Client", MB_OK);
        else if (dialog.ipAddress != client.ipAddress && FindClientByAddress(dialog.ipAddress, clients, other, false))
            MessageBox(LoadResourceString(IDS_CLIENT_PRESENT), "Edit Client", MB_OK);
        else if (dialog.secret == client.maskedSecret || Encrypt(dialog.secret, encrypted, failure))
            break;
        else
            MessageBox(failure, "Edit Client", MB_OK);
    }

    FindClient(address, clients, client, true);
    client.ipAddress = dialog.ipAddress;
    client.enabled = dialog.enabled != FALSE;
    client.range = dialog.range;
    if (dialog.secret != client.maskedSecret) {
        client.encryptedSecret = encrypted;
        client.maskedSecret = kSecretMask;
    }
    clients.push_back(client);
    clientListView.DeleteItem(row);
    InsertClientRow(client);
    SetModified(true);
}

void CMlvyVmdUIDlg::OnDeleteClient()
{
    const int row = SelectedClientRow("Nothing to delete", "Delete Client");
    if (row < 0)
        return;
    const std::string address = clientListView.GetItemText(row, 0);
    clientListView.DeleteItem(row);
    InfoClient removed;
    FindClient(address, clients, removed, true);
    SetModified(true);
}

void CMlvyVmdUIDlg::OnDblClkClientList(NMHDR*, LRESULT* result)
{
    const DWORD position = GetMessagePos();
    POINT point{GET_X_LPARAM(position), GET_Y_LPARAM(position)};
    clientListView.ScreenToClient(&point);
    const int top = clientListView.GetTopIndex();
    const int last = std::min(top + clientListView.GetCountPerPage(), clientListView.GetItemCount());
    *result = 0;
    for (int row = top; row <= last; ++row) {
        RECT bounds{};
        if (clientListView.GetItemRect(row, &bounds, LVIR_BOUNDS) && PtInRect(bounds, point)) {
            EditClient(row);
            return;
        }
    }
    OnAddClient();
}
