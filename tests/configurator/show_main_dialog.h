// The main dialog shown modeless with the configurator's resources, as the program shows it.
#pragma once

#include "configurator/mlvy_vmd_ui_dlg.h"
#include "configurator/vmd_config_resources.h"

#include <QDialog>
#include <QTest>

// Creates the dialog and waits until its window is active: false when either did not happen.
inline bool ShowMainDialog(CMlvyVmdUIDlg& dialog)
{
    dialog.resourceInstance = &VmdConfigResources();
    return dialog.Create() && QTest::qWaitForWindowActive(dialog.GetDialogWindow());
}
