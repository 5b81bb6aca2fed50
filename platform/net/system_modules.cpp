// "iphlpapi.dll" and "kernel32.dll" as built-in modules with the functions of this folder. A
// function is found only while its kernel source can be read, so a caller that looks the
// functions up learns whether the tables can be had at all.
#include "platform/module.h"
#include "platform/net/ip_helper.h"
#include "platform/net/proc_root.h"
#include "platform/net/tcp_endpoints.h"
#include "platform/net/tool_help.h"

#include <cstring>
#include <iterator>

namespace {

struct NamedFunction {
    const char* name;
    FARPROC function;
};

template <typename Function>
FARPROC AsFarProc(Function* function)
{
    return reinterpret_cast<FARPROC>(function);
}

FARPROC FindIn(const NamedFunction* begin, const NamedFunction* end, const char* procName)
{
    for (const NamedFunction* entry = begin; entry != end; ++entry) {
        if (std::strcmp(entry->name, procName) == 0)
            return entry->function;
    }
    return nullptr;
}

FARPROC IpHelperFunction(const char* procName)
{
    static const NamedFunction kFunctions[] = {
        {"GetTcpTable", AsFarProc(&GetTcpTable)},
        {"AllocateAndGetTcpExTableFromStack", AsFarProc(&AllocateAndGetTcpExTableFromStack)},
    };
    if (!TcpTableReadable())
        return nullptr;
    return FindIn(std::begin(kFunctions), std::end(kFunctions), procName);
}

FARPROC KernelFunction(const char* procName)
{
    static const NamedFunction kFunctions[] = {
        {"CreateToolhelp32Snapshot", AsFarProc(&CreateToolhelp32Snapshot)},
        {"Process32First", AsFarProc(&Process32First)},
        {"Process32Next", AsFarProc(&Process32Next)},
    };
    if (!ReadFolderNames(ProcPath("")))
        return nullptr;
    return FindIn(std::begin(kFunctions), std::end(kFunctions), procName);
}

const BuiltinModule kIpHelperModule{"iphlpapi.dll", &IpHelperFunction};
const BuiltinModule kKernelModule{"kernel32.dll", &KernelFunction};

[[maybe_unused]] const bool registered = [] {
    RegisterBuiltinModule(kIpHelperModule);
    RegisterBuiltinModule(kKernelModule);
    return true;
}();

}  // namespace
