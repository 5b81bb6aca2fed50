// The service run and the console run: start the pieces, wait on the stop gate, stop them.
#pragma once

#include "platform/win_types.h"

// Under the service manager, with status reports and no console texts: 0 after a normal stop.
HRESULT RunVerimondService();

// In the console, with its texts and no status reports: 0 after a normal stop.
HRESULT QorRunConsole();
