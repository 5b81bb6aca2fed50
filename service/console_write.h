// The console texts of the runs and the control handlers. They go only to the console handle
// that the console run saves; a service run saves none, so its texts are silent.
#pragma once

#include "platform/win_types.h"

void SaveConsoleHandle(HANDLE console);

// Writes the text (without its NUL) to the saved handle; false when none is saved or the write
// failed.
bool ConsoleWrite(const char* text);

// Writes before, the service name and after.
void ConsoleWriteWithServiceName(const char* before, const char* after);
