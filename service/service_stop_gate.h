// The stop gate on which a run waits between its start and its stop. Created when the program
// starts, in every mode; once set it stays set, so a stop asked for during the start is kept.
#pragma once

#include "platform/win_types.h"

// Sets the gate: the platform's result.
BOOL SignalServiceStop();
// Waits, without a time limit, until the gate is set.
void WaitForServiceStop();
