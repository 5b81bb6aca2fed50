/*
 * Implements the main dialog's handlers: on open it builds the controls and loads the settings,
 * and afterwards it sets modified whenever an edit's text differs from the member it tracks,
 * enabling File/Save and Apply through SetModified. Save, Apply and OK all go through
 * SaveSettings, while Cancel, Exit and Reload ask before dropping unsaved changes. The number
 * edits are tracked by reading their text on each change, whereas the members bound in
 * DoDataExchange are refreshed only by UpdateData.
 */
#include "configurator/mlvy_vmd_ui_dlg.h"

#include "configurator/about_dlg.h"
#include "configurator/imv_info.h"
#include "configurator/resource.h"
#include "configurator/secret_mask.h"
#include "platform/ui/ui.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The edit's text as the platform reads a signed decimal: leading blanks skipped, up to the first
// character that is not a digit, 0 without digits, held to the range of int.
int LeadingNumber(const CWnd& edit)
{
    // Examples: "  80x" gives 80, "abc" gives 0, and "99999999999" gives INT_MAX after the clamp.
    const long long number = std::strtoll(edit.GetWindowText().c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(number, INT_MIN, INT_MAX));
}

}  // namespace

BEGIN_MESSAGE_MAP(CMlvyVmdUIDlg)
ON_COMMAND(ID_FILE_EXIT, OnExit)
ON_COMMAND(ID_FILE_RELOAD, OnReload)
ON_COMMAND(ID_FILE_SAVE, OnSave)
ON_EN_CHANGE(IDC_PORT, OnChangePort)
ON_BN_CLICKED(IDC_BROWSE, OnBrowseCertificate)
ON_BN_CLICKED(IDC_APPLY, OnApply)
ON_EN_CHANGE(IDC_PASSWORD, OnChangePassword)
ON_EN_CHANGE(IDC_CERTIFICATE, OnChangeCertificate)
ON_COMMAND(ID_HELP_ABOUT, OnAbout)
ON_EN_CHANGE(IDC_LOG_LEVEL, OnChangeLogLevel)
ON_EN_CHANGE(IDC_LOG_SIZE, OnChangeLogSize)
ON_COMMAND(ID_VIEW_IMVS, OnViewImvs)
ON_BN_CLICKED(IDC_ADD_CLIENT, OnAddClient)
ON_BN_CLICKED(IDC_DELETE_CLIENT, OnDeleteClient)
ON_BN_CLICKED(IDC_EDIT_CLIENT, OnEditClient)
ON_NOTIFY(NM_DBLCLK, IDC_CLIENT_LIST, OnDblClkClientList)
END_MESSAGE_MAP()

CMlvyVmdUIDlg::CMlvyVmdUIDlg(CWnd* parent)
    : CDialog(IDD_MLVYVMDUI_DIALOG, parent),
      modified(false),
      securityType(2),
      currentPort(0),
      port(0),
      logLevel(0),
      logSize(0),
      iphlpapiModule(nullptr),
      icon(LoadIcon(AfxGetResourceHandle(), IDR_MAINFRAME))
{
    // When a lookup fails, ConfirmListenPort cannot name the program that holds the port and asks
    // the plain question instead.
    haveProcessApis = LoadProcessFunctions();
}

CMlvyVmdUIDlg::~CMlvyVmdUIDlg()
{
    // The library may be loaded even when a lookup failed, so it is released whenever the handle
    // is set.
    if (iphlpapiModule != nullptr)
        FreeLibrary(iphlpapiModule);
}

BOOL CMlvyVmdUIDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetIcon(icon, ICON_BIG);
    SetIcon(icon, ICON_SMALL);
    // The caller must set resourceInstance before DoModal, since the bitmap is loaded from it
    // here.
    bitmapStatic.SetBitmap(LoadBitmap(resourceInstance, IDB_BITMAP));
    helpEdit.SetWindowText(LoadResourceString(IDS_HELP_CONNECTION) + "\r\n\r\n" + LoadResourceString(IDS_HELP_CERTIFICATE) +
                           "\r\n\r\n" + LoadResourceString(IDS_HELP_CLIENTS) + "\r\n\r\n" +
                           LoadResourceString(IDS_HELP_LOGGING));
    welcomeStatic.SetWindowText(LoadResourceString(IDS_WELCOME));

    clientListView.DeleteAllItems();
    clientListView.InsertColumn(0, LoadResourceString(IDS_COLUMN_IP_ADDRESS), LVCFMT_LEFT, 100);
    clientListView.InsertColumn(1, LoadResourceString(IDS_COLUMN_RANGE), LVCFMT_LEFT, 60);
    clientListView.InsertColumn(2, LoadResourceString(IDS_COLUMN_SHARED_SECRET), LVCFMT_LEFT, 150);
    clientListView.InsertColumn(3, LoadResourceString(IDS_COLUMN_ENABLED), LVCFMT_LEFT, 60);
    passwordEdit.SetPasswordChar(kSecretMaskChar);
    // File/Save and Apply start disabled; SetModified changes them only when the flag changes.
    GetMenu()->EnableMenuItem(ID_FILE_SAVE, MF_BYCOMMAND | (modified ? MF_ENABLED : MF_GRAYED));
    applyButton.EnableWindow(modified ? TRUE : FALSE);
    // Loaded only after the columns exist, because it inserts a row per client.
    LoadSettings();
    return TRUE;
}

void CMlvyVmdUIDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_CLIENT_LIST, clientListView);
    DDX_Control(dx, IDC_LOG_SIZE, logSizeEdit);
    DDX_Control(dx, IDC_LOG_LEVEL, logLevelEdit);
    DDX_Control(dx, IDC_CERTIFICATE, certificateEdit);
    DDX_Control(dx, IDC_PASSWORD, passwordEdit);
    DDX_Control(dx, IDC_APPLY, applyButton);
    DDX_Control(dx, IDC_HELP_TEXT, helpEdit);
    DDX_Control(dx, IDC_PICTURE, bitmapStatic);
    DDX_Control(dx, IDC_WELCOME, welcomeStatic);
    DDX_Control(dx, IDC_PORT, portEdit);
    DDX_Control(dx, IDC_PORT_LABEL, portLabel);
    DDX_Text(dx, IDC_PORT, port);
    // On UpdateData(TRUE), a port outside 0..65535 fails the exchange with a prompt, as does a
    // logLevel outside 0..255 below; logSize has no range check.
    DDV_MinMaxUInt(dx, port, 0, 65535);
    DDX_Text(dx, IDC_PASSWORD, password);
    DDX_Text(dx, IDC_CERTIFICATE, certificatePath);
    DDX_Text(dx, IDC_LOG_LEVEL, logLevel);
    DDV_MinMaxInt(dx, logLevel, 0, 255);
    DDX_Text(dx, IDC_LOG_SIZE, logSize);
}

bool CMlvyVmdUIDlg::SetModified(bool flag)
{
    const bool previous = modified;
    if (flag != modified) {
        modified = flag;
        if (CMenu* menu = GetMenu())
            menu->EnableMenuItem(ID_FILE_SAVE, MF_BYCOMMAND | (flag ? MF_ENABLED : MF_GRAYED));
        applyButton.EnableWindow(flag ? TRUE : FALSE);
    }
    return previous;
}

void CMlvyVmdUIDlg::OnChangePort()
{
    // A negative text wraps: "-1" gives 4294967295, which differs from currentPort and so counts
    // as a change.
    const uint32_t number = static_cast<uint32_t>(LeadingNumber(portEdit));
    // Compared against currentPort, not port, because port changes only through UpdateData.
    if (number != currentPort) {
        SetModified(true);
        currentPort = number;
    }
}

void CMlvyVmdUIDlg::OnChangeLogLevel()
{
    const int number = LeadingNumber(logLevelEdit);
    if (number != logLevel) {
        SetModified(true);
        logLevel = number;
    }
}

void CMlvyVmdUIDlg::OnChangeLogSize()
{
    const int number = LeadingNumber(logSizeEdit);
    if (number != logSize) {
        SetModified(true);
        logSize = number;
    }
}

void CMlvyVmdUIDlg::OnChangePassword()
{
    // These change handlers only ever set modified: typing the original text back does not clear
    // it.
    if (passwordEdit.GetWindowText() != password)
        SetModified(true);
}

void CMlvyVmdUIDlg::OnChangeCertificate()
{
    if (certificateEdit.GetWindowText() != certificatePath)
        SetModified(true);
}

void CMlvyVmdUIDlg::OnSave()
{
    if (SaveSettings())
        SetModified(false);
}

void CMlvyVmdUIDlg::OnApply()
{
    // Apply does exactly what File/Save does.
    OnSave();
}

void CMlvyVmdUIDlg::OnOK()
{
    // Closes only when the save went through (or had nothing to write).
    if (SaveSettings()) {
        SetModified(false);
        EndDialog(IDOK);
    }
}

void CMlvyVmdUIDlg::OnCancel()
{
    CloseUnlessDeclined();
}

void CMlvyVmdUIDlg::OnExit()
{
    CloseUnlessDeclined();
}

void CMlvyVmdUIDlg::CloseUnlessDeclined()
{
    // Without unsaved changes the dialog closes without asking; Cancel in the box keeps it open.
    if (modified && MessageBox(LoadResourceString(IDS_EXIT_WITHOUT_SAVING), LoadResourceString(IDS_CONFIGURATION_CAPTION),
                               MB_OKCANCEL) == IDCANCEL)
        return;
    EndDialog(IDCANCEL);
}

void CMlvyVmdUIDlg::OnReload()
{
    if (modified && MessageBox(LoadResourceString(IDS_DISCARD_CHANGES), LoadResourceString(IDS_CONFIGURATION_CAPTION),
                               MB_OKCANCEL) == IDCANCEL)
        return;
    LoadSettings();
    // LoadSettings clears modified only when the key was read or is missing; this call clears it
    // after any outcome.
    SetModified(false);
}

void CMlvyVmdUIDlg::OnBrowseCertificate()
{
    std::string filter = LoadResourceString(IDS_CERTIFICATE_FILTER_NAME);
    // The filter is a list of NUL-terminated name and pattern strings ended by an empty string;
    // std::string keeps the embedded NULs, and c_str adds one more after the last.
    filter += '\0';
    filter += LoadResourceString(IDS_CERTIFICATE_FILTER);
    filter += '\0';
    filter += '\0';
    char file[260] = {};
    // A path that does not fit 260 bytes with its NUL is not copied, so the file dialog opens with
    // an empty name.
    if (certificatePath.size() < sizeof file)
        std::memcpy(file, certificatePath.c_str(), certificatePath.size() + 1);
    // A field that cannot be read has its prompt and the focus; the exchange back after the
    // choice would overwrite the edits not read yet.
    if (!UpdateData(TRUE))
        return;

    const std::string title = LoadResourceString(IDS_OPEN_CERTIFICATE);
    OPENFILENAMEA request;
    request.hwndOwner = this;
    request.lpstrFilter = filter.c_str();
    request.lpstrFile = file;
    request.nMaxFile = sizeof file;
    request.lpstrTitle = title.c_str();
    request.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    request.lpstrDefExt = "*.pem";
    if (!GetOpenFileNameA(&request))
        return;
    // Picking the same file again does not mark the dialog modified.
    if (certificatePath != file)
        SetModified(true);
    certificatePath = file;
    // Shows the chosen path in its edit, and writes the other members read by UpdateData(TRUE)
    // above back to their controls.
    UpdateData(FALSE);
}

void CMlvyVmdUIDlg::OnAbout()
{
    CAboutDlg about(this);
    about.DoModal();
}

void CMlvyVmdUIDlg::OnViewImvs()
{
    // Runs modally with this dialog as parent; it reads the registry itself and passes nothing
    // back to this dialog.
    IMVInfo imvs(this);
    imvs.DoModal();
}
