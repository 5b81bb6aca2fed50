// Win32 console output and console control handlers. The console events come from the control
// signals (signals.h): SIGINT is Ctrl+C, SIGQUIT Ctrl+Break, SIGHUP the console's close
// and SIGTERM the system's shutdown.
#pragma once

#include "platform/win_types.h"

constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD CTRL_LOGOFF_EVENT = 5;
constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

using PHANDLER_ROUTINE = BOOL (*)(DWORD ctrlType);

// Adds or removes a handler. Handlers run on one thread of their own, the last added first,
// until one returns TRUE; an event that none handles ends the process as its signal would. The
// thread runs while at least one handler is registered; removing the last one joins it, so that
// must not be done from a handler. A null handler is refused.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// The standard output or error handle (never closed); null for any other number.
HANDLE GetStdHandle(DWORD which);

// Writes length bytes of buffer, all of them unless the stream fails; the count goes to
// written when it is not null. reserved must be null.
BOOL WriteConsoleA(HANDLE console, const void* buffer, DWORD length, DWORD* written, void* reserved);
