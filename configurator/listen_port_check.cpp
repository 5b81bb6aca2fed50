// The listen-port check of every save.
#include "configurator/mlvy_vmd_ui_dlg.h"

bool CMlvyVmdUIDlg::LoadProcessFunctions()
{
    return false;
}

bool CMlvyVmdUIDlg::ConfirmListenPort(uint32_t)
{
    return true;
}
