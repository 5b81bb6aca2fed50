// The MFC-shaped dialog layer over Qt 6 Widgets: the application, dialogs built from resource
// tables, their controls by id, data exchange and message boxes.
#pragma once

#include "platform/ui/data_exchange.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/ip_address_ctrl.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/prompts.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/ui_types.h"
#include "platform/ui/win_app.h"
