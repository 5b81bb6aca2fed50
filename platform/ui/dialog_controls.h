// The layer's own: the Qt widget of one control of a dialog template, wired to send its
// notifications to the dialog.
#pragma once

#include "platform/ui/dialog_units.h"
#include "platform/ui/resource_module.h"

class CDialog;
class QWidget;

QWidget* CreateControl(const ControlResource& control, QWidget* parent, const DialogBaseUnits& units, CDialog* dialog);
