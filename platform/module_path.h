// The program's own module, its file path and the working directory, as the service host asks
// for them.
#pragma once

#include "platform/module.h"
#include "platform/win_types.h"

// Null gives the program's own module, a name a built-in system module (module.h); any other
// name gives null.
HMODULE GetModuleHandleA(const char* moduleName);

// The program's full path (/proc/self/exe) for a null module or the program's own: the number of
// characters copied without the NUL; a path that does not fit is cut to size - 1 characters and
// size is returned. 0 on failure or for any other module.
DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size);

BOOL SetCurrentDirectoryA(const char* pathName);
