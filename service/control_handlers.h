// The control handlers of the two runs: both only set the stop gate.
#pragma once

#include "platform/win_types.h"

// The service's: stop (reported as stop pending) or any other control (the current state
// reported again).
void VerimondServiceCtrlHandler(DWORD control);

// The console run's: Ctrl+C, Ctrl+Break, close, logoff and shutdown stop the run (TRUE); any
// other event is left to the next handler (FALSE).
BOOL ConsoleCtrlHandler(DWORD event);
