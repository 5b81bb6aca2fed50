// Win32-shaped threads: the handle is signalled when the thread ends and is waitable.
#pragma once

#include "platform/win_types.h"

#include <cstddef>

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

// Starts routine(parameter) at once. stackSize and flags must be 0. Returns nullptr on failure.
// The thread runs on when its handle is closed; threadId, when not null, receives its ID.
HANDLE CreateThread(void* attributes, size_t stackSize, LPTHREAD_START_ROUTINE routine, void* parameter,
                    DWORD flags, DWORD* threadId);

// The routine's result once the thread has ended, STILL_ACTIVE before.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

void Sleep(DWORD milliseconds);
DWORD GetCurrentThreadId();
