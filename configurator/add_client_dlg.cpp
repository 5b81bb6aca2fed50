#include "configurator/add_client_dlg.h"

#include "configurator/format_resource.h"
#include "configurator/resource.h"
#include "configurator/secret_mask.h"
#include "configurator/server_limits.h"
#include "platform/ui/ui.h"

AddClientDlg::AddClientDlg(CWnd* parent) : CDialog(IDD_ADDCLIENT, parent), enabled(FALSE), range(0) {}

void AddClientDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_SECRET, secretEdit);
    DDX_Control(dx, IDC_IP_ADDRESS, ipControl);
    DDX_Text(dx, IDC_SECRET, secret);
    DDX_Check(dx, IDC_ENABLED, enabled);
    DDX_Text(dx, IDC_RANGE, range);
    DDV_MinMaxUInt(dx, range, 1, 255);
}

BOOL AddClientDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetWindowText(title);
    ipControl.SetAddress(ipAddress);
    secretEdit.SetPasswordChar(kSecretMaskChar);
    return TRUE;
}

void AddClientDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    // The server reads at most 511 characters of the secret's {kvq} text.
    if (secret.size() > kMaxStoredSecretBytes) {
        MessageBox(FormatResourceString(IDS_SECRET_TOO_LONG, kMaxStoredSecretBytes), title, MB_OK);
        secretEdit.SetFocus();
        return;
    }
    DWORD address = 0;
    ipControl.GetAddress(address);
    ipAddress = address;
    EndDialog(IDOK);
}

void AddClientDlg::OnCancel()
{
    EndDialog(IDCANCEL);
}
