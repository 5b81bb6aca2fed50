// On a fatal signal (a crash inside an IMV, say) the lines that threads still hold back are
// written to the log before the crash goes on under the handler that was there before.
#pragma once

// Installs the handler of the fatal signals; later calls do nothing.
void InstallLogCrashWriter();

// The log file the handler appends to, -1 while none is open; with loggingOff it opens none.
void SetLogCrashTarget(int file, bool loggingOff);
