#include "platform/module.h"

#include <dlfcn.h>

#include <string>

namespace {

thread_local std::string lastModuleError;

void RememberModuleError(const char* fallback)
{
    const char* text = dlerror();
    lastModuleError = text != nullptr ? text : fallback;
}

}  // namespace

HMODULE LoadLibraryA(const char* fileName)
{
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
    return module != nullptr && dlclose(module) == 0 ? TRUE : FALSE;
}

const char* GetModuleErrorText()
{
    return lastModuleError.c_str();
}
