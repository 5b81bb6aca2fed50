/*
 * Creates the configurator's application object, which at start runs the main dialog modally with
 * this module's instance as its resource handle.
 */
#include "configurator/mlvy_vmd_ui_app.h"

#include "configurator/mlvy_vmd_ui_dlg.h"

CMlvyVmdUIApp theApp;

BOOL CMlvyVmdUIApp::InitInstance()
{
    AfxEnableControlContainer();
    MyCmdLine commandLine;
    CMlvyVmdUIDlg dialog;
    ParseCommandLine(commandLine);
    dialog.resourceInstance = m_hInstance;
    dialog.DoModal();
    return FALSE;
}
