// Win32 events and waits: manual- and auto-reset events, single and multiple waits, CloseHandle.
#pragma once

#include "platform/win_types.h"

// Returns nullptr on failure. The attributes and name must be null.
HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED. A signalled auto-reset event is reset by the wait.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Only waitAll == FALSE: reports the lowest signalled index, WAIT_OBJECT_0 + i.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

BOOL CloseHandle(HANDLE handle);
