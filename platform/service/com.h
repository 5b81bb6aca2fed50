// COM initialisation of a thread. The server uses no COM object: a thread only counts its
// initialisations, as the Win32 functions report them.
#pragma once

#include "platform/win_types.h"

constexpr DWORD COINIT_MULTITHREADED = 0x0;

// S_OK for the thread's first initialisation, S_FALSE for a further one; reserved must be null.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
// Ends one initialisation of the calling thread.
void CoUninitialize();
