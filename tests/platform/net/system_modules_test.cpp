/*
 * Checks how GetModuleHandleA, GetProcAddress, LoadLibraryA and FreeLibrary resolve iphlpapi.dll
 * and kernel32.dll. Lookups run from a table of cases and are compared with the addresses of the
 * functions linked into the test. Module names match in any letter case, while function names must
 * match exactly and only in their own module. Other module names are not found.
 */
#include "platform/module.h"
#include "platform/module_path.h"
#include "platform/net/ip_helper.h"
#include "platform/net/tool_help.h"

#include <gtest/gtest.h>

namespace {

// Casts a function pointer to FARPROC so a lookup result can be compared with the function's own
// address.
template <typename Function>
FARPROC AsFarProc(Function* function)
{
    return reinterpret_cast<FARPROC>(function);
}

struct LookupCase {
    const char* module;
    const char* function;
    FARPROC expected;  // null: not found
};

TEST(SystemModules, FindTheirFunctionsByExactName)
{
    const LookupCase cases[] = {
        {"iphlpapi.dll", "GetTcpTable", AsFarProc(&GetTcpTable)},
        {"iphlpapi.dll", "AllocateAndGetTcpExTableFromStack", AsFarProc(&AllocateAndGetTcpExTableFromStack)},
        {"IPHLPAPI.DLL", "AllocateAndGetTcpExTableFromStack", AsFarProc(&AllocateAndGetTcpExTableFromStack)},
        {"kernel32.dll", "CreateToolhelp32Snapshot", AsFarProc(&CreateToolhelp32Snapshot)},
        {"kernel32.dll", "Process32First", AsFarProc(&Process32First)},
        {"Kernel32.dll", "Process32Next", AsFarProc(&Process32Next)},
        {"kernel32.dll", "process32next", nullptr},
        {"kernel32.dll", "GetTcpTable", nullptr},
        {"iphlpapi.dll", "Process32First", nullptr},
        {"iphlpapi.dll", "AllocateAndGetTcpExTable", nullptr},
    };
    for (const LookupCase& lookup : cases) {
        SCOPED_TRACE(std::string(lookup.module) + " " + lookup.function);
        HMODULE module = GetModuleHandleA(lookup.module);
        // The module handle is asserted first, so a failed lookup is told apart from a module that
        // was not found.
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(GetProcAddress(module, lookup.function), lookup.expected);
    }
    // The last lookup in the table failed, and the module error text must then contain "not
    // available".
    EXPECT_NE(std::string(GetModuleErrorText()).find("not available"), std::string::npos);
}

TEST(SystemModules, LoadAndFreeLeaveTheBuiltInModuleInPlace)
{
    HMODULE ipHelper = LoadLibraryA("iphlpapi.dll");
    ASSERT_NE(ipHelper, nullptr);
    EXPECT_EQ(ipHelper, GetModuleHandleA("iphlpapi.dll"));
    EXPECT_NE(ipHelper, GetModuleHandleA("kernel32.dll"));
    // FreeLibrary reports success, but the module stays in place: its handle still resolves
    // functions afterwards.
    EXPECT_TRUE(FreeLibrary(ipHelper));
    EXPECT_EQ(GetProcAddress(ipHelper, "GetTcpTable"), AsFarProc(&GetTcpTable));
}

TEST(SystemModules, OtherNamesAreNotBuiltIn)
{
    EXPECT_EQ(LoadLibraryA("ws2_32.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleA("ws2_32.dll"), nullptr);
    // Only full names are found; without .dll, or empty, nothing is found, while a null name gives
    // the program's own handle, which differs from kernel32's.
    EXPECT_EQ(GetModuleHandleA("iphlpapi"), nullptr);
    EXPECT_EQ(GetModuleHandleA(""), nullptr);
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
    EXPECT_NE(GetModuleHandleA(nullptr), GetModuleHandleA("kernel32.dll"));
}

}  // namespace
