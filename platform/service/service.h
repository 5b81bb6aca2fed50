// The Win32 service host over systemd: the control dispatcher and status reports, the service
// control manager over unit files, console output and control handlers, COM initialisation, and
// the process kept out of crash dumps.
#pragma once

#include "platform/service/com.h"
#include "platform/service/console.h"
#include "platform/service/dispatcher.h"
#include "platform/service/manager.h"
#include "platform/service/process_dumps.h"
#include "platform/service/signals.h"
#include "platform/service/status.h"
