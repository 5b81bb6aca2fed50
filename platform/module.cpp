#include "platform/module.h"

#include <dlfcn.h>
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

}  // namespace

HMODULE LoadLibraryA(const char* fileName)
{
    if (HMODULE builtin = FindBuiltinModule(fileName))
        return builtin;
    if (fileName == nullptr || *fileName == '\0') {
        lastModuleError = "empty module name";
        return nullptr;
    }
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr)
        RememberModuleError("cannot load module");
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
