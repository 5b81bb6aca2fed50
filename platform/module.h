// Win32-shaped modules: shared objects loaded at run time (dlopen with RTLD_NOW | RTLD_LOCAL), so
// each keeps its own names, as a DLL does. The libraries a module links are made global, as in a
// program that links them, so the plug-ins those libraries load themselves can resolve their
// symbols; GetProcAddress searches only the module named and its own dependencies.
#pragma once

#include "platform/win_types.h"

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using FARPROC = void (*)();

// Loads the module or adds a reference to it; null on failure. A null or empty name is refused
// (the dynamic loader would hand out the program itself).
HMODULE LoadLibraryA(const char* fileName);
// The module's exported function of that name, or null; a null module finds nothing.
FARPROC GetProcAddress(HMODULE module, const char* procName);
// Drops one reference; the module is unloaded with the last one.
BOOL FreeLibrary(HMODULE module);

// The loader's own text for the calling thread's last failed LoadLibraryA or GetProcAddress
// ("" when none failed yet).
const char* GetModuleErrorText();

// A system module the platform layer provides itself: LoadLibraryA and GetModuleHandleA
// (module_path.h) find it by name (case-insensitive), GetProcAddress asks its lookup,
// FreeLibrary leaves it loaded. Only programs that link such modules have them.
struct BuiltinModule {
    const char* name;
    FARPROC (*lookup)(const char* procName);
};
// Makes module known; it must be a static object, registered during static initialisation.
void RegisterBuiltinModule(const BuiltinModule& module);
// The registered built-in module of that name, or null.
HMODULE FindBuiltinModule(const char* name);
