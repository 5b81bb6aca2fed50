// The service main that the dispatcher runs on the service's own thread.
#pragma once

#include "platform/win_types.h"

// Moves to the program's folder, registers the control handler, reports the start pending and
// runs the service; the last report is stopped, with the run's result as its exit code. No
// report at all when the handler could not be registered.
void VerimondServiceMain(DWORD argc, char** argv);
