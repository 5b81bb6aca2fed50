#include "configurator/about_dlg.h"

#include "configurator/resource.h"
#include "platform/ui/ui.h"

CAboutDlg::CAboutDlg(CWnd* parent)
    : CDialog(IDD_ABOUTBOX, parent),
      versionText(LoadResourceString(IDS_BUILD_VERSION) + BuildNumber()),
      titleText(LoadResourceString(IDS_CONFIGURATOR_TITLE))
{
}

void CAboutDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_ABOUT_VERSION, versionText);
    DDX_Text(dx, IDC_ABOUT_TITLE, titleText);
}

const char* BuildNumber()
{
    return VMD_BUILD_NUMBER;
}
