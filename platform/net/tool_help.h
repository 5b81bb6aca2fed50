// Tool Help stand-ins: a snapshot of the running processes with their executable names.
#pragma once

#include "platform/win_errors.h"
#include "platform/win_types.h"

#include <cstdint>

constexpr DWORD TH32CS_SNAPPROCESS = 0x2;
constexpr DWORD MAX_PATH = 260;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

// The ANSI process entry in its 296-byte layout. Filled: th32ProcessID and szExeFile (the base
// name of the process's executable, else its command name); the other fields are 0.
struct PROCESSENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    DWORD th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    char szExeFile[MAX_PATH];
};

static_assert(sizeof(PROCESSENTRY32) == 296);

// Only TH32CS_SNAPPROCESS (processId is then ignored). INVALID_HANDLE_VALUE on failure; the
// snapshot is closed with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// The first or next process of the snapshot into *entry, whose dwSize must be at least 296.
// FALSE at the end (last error ERROR_NO_MORE_FILES) or on a bad argument.
BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry);
BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry);
