/*
 * Answers module and directory queries on Linux. A null name means the program, whose handle is
 * the fixed address of a static that is compared but never read. Other names go to the built-in
 * module registry, and the program path comes from /proc/self/exe.
 */
#include "platform/module_path.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace {

// Stands for the program; never dereferenced.
HMODULE ProgramModule()
{
    static char program;
    return reinterpret_cast<HMODULE>(&program);
}

}  // namespace

HMODULE GetModuleHandleA(const char* moduleName)
{
    return moduleName == nullptr ? ProgramModule() : FindBuiltinModule(moduleName);
}

DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size)
{
    if ((module != nullptr && module != ProgramModule()) || fileName == nullptr || size == 0)
        return 0;
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no NUL, and a result that fills the whole buffer may have been cut, so that
    // case counts as failure.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path)
        return 0;
    // A 30-character path with size 10 copies 9 characters and the NUL, and returns 10.
    if (static_cast<DWORD>(length) >= size) {
        std::memcpy(fileName, path, size - 1);
        fileName[size - 1] = '\0';
        return size;
    }
    std::memcpy(fileName, path, static_cast<size_t>(length));
    fileName[length] = '\0';
    return static_cast<DWORD>(length);
}

BOOL SetCurrentDirectoryA(const char* pathName)
{
    return pathName != nullptr && chdir(pathName) == 0 ? TRUE : FALSE;
}
