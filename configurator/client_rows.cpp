// The rows of the trusted-client list.
#include "configurator/mlvy_vmd_ui_dlg.h"

#include "configurator/client_lookup.h"
#include "configurator/resource.h"
#include "platform/ui/ui.h"

void CMlvyVmdUIDlg::InsertClientRow(const InfoClient& client)
{
    const int row = clientListView.InsertItem(clientListView.GetItemCount(), DottedAddress(client.ipAddress));
    clientListView.SetItemText(row, 1, std::to_string(client.range));
    clientListView.SetItemText(row, 2, client.maskedSecret);
    clientListView.SetItemText(row, 3, LoadResourceString(client.enabled ? IDS_YES : IDS_NO));
}
