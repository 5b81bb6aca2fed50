#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

thread_local std::string lastModuleError;

void RememberModuleError(const char* fallback)
{
    const char* text = dlerror();
    lastModuleError = text != nullptr ? text : fallback;
}

// Filled before main and only read afterwards.
std::vector<const BuiltinModule*>& BuiltinModules()
{
    static std::vector<const BuiltinModule*> modules;
    return modules;
}

const BuiltinModule* AsBuiltinModule(HMODULE handle)
{
    const auto& modules = BuiltinModules();
    const auto* module = reinterpret_cast<const BuiltinModule*>(handle);
    return std::find(modules.begin(), modules.end(), module) != modules.end() ? module : nullptr;
}

// The libraries the module links become global, as in a program that links them, so that what they
// load themselves can resolve their symbols; the module's own names stay its own.
void MakeDependenciesGlobal(void* handle)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr)
        return;
    ElfW(Addr) strings = 0;
    for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_STRTAB)
            strings = entry->d_un.d_ptr;
    }
    if (strings == 0)
        return;
    // Where the loader leaves the dynamic section as linked, the address is still an offset.
    if (strings < map->l_addr)
        strings += map->l_addr;
    for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag != DT_NEEDED)
            continue;
        const char* name = reinterpret_cast<const char*>(strings + entry->d_un.d_val);
        if (void* dependency = dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL))
            dlclose(dependency);
    }
}

}  // namespace

HMODULE LoadLibraryA(const char* fileName)
{
    if (HMODULE builtin = FindBuiltinModule(fileName))
        return builtin;
    if (fileName == nullptr || *fileName == '\0') {
        lastModuleError = "empty module name";
        return nullptr;
    }
    // Local, as each DLL keeps its own names: a module with exported globals of the same names as
    // another's must not bind to that other's.
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        RememberModuleError("cannot load module");
    else
        MakeDependenciesGlobal(handle);
    return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, const char* procName)
{
    if (module == nullptr || procName == nullptr) {
        lastModuleError = "no module or no name";
        return nullptr;
    }
    if (const BuiltinModule* builtin = AsBuiltinModule(module)) {
        FARPROC function = builtin->lookup(procName);
        if (function == nullptr)
            lastModuleError = std::string(builtin->name) + ": " + procName + " not available";
        return function;
    }
    dlerror();
    void* symbol = dlsym(module, procName);
    if (symbol == nullptr) {
        RememberModuleError("symbol not found");
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module)
{
    if (AsBuiltinModule(module) != nullptr)
        return TRUE;
    return module != nullptr && dlclose(module) == 0 ? TRUE : FALSE;
}

const char* GetModuleErrorText()
{
    return lastModuleError.c_str();
}

void RegisterBuiltinModule(const BuiltinModule& module)
{
    BuiltinModules().push_back(&module);
}

HMODULE FindBuiltinModule(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const BuiltinModule* module : BuiltinModules()) {
        if (strcasecmp(module->name, name) == 0)
            return reinterpret_cast<HMODULE>(const_cast<BuiltinModule*>(module));
    }
    return nullptr;
}
