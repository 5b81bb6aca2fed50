// The listen-port check of every save: whether another program uses the chosen port as the local
// port of a TCP endpoint.
#include "configurator/mlvy_vmd_ui_dlg.h"

#include "configurator/format_resource.h"
#include "configurator/resource.h"
#include "platform/event.h"
#include "platform/heap.h"
#include "platform/module_path.h"
#include "platform/net/net.h"

#include <bit>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// A table larger than this makes the first call fail with ERROR_INSUFFICIENT_BUFFER and report the
// size it needs.
constexpr DWORD kFirstTableBytes = 24;
// Reads of the plain table: the first into kFirstTableBytes, each further one into the size that
// the one before reported, for a table that grew again in between.
constexpr int kTableReads = 5;
constexpr DWORD kHeapFlags = 2;
constexpr DWORD kAddressFamilyIPv4 = 2;

// A port as the table holds it: in network byte order.
constexpr uint16_t NetworkOrder(uint16_t port)
{
    // Swaps the bytes on a little-endian machine: port 443 (0x01BB) becomes 0xBB01, the value the
    // table stores.
    return std::endian::native == std::endian::big ? port : static_cast<uint16_t>(port >> 8 | port << 8);
}

// The first row, in table order, whose local port (network order, low 16 bits) is the port.
template <typename Table>
auto RowWithLocalPort(const Table& table, uint16_t networkPort) -> std::remove_reference_t<decltype(table.table[0])>*
{
    for (DWORD i = 0; i < table.dwNumEntries; ++i) {
        // Only the low 16 bits of dwLocalPort hold the port, so the rest is masked off before the
        // compare.
        if (static_cast<uint16_t>(table.table[i].dwLocalPort & 0xFFFF) == networkPort)
            return &table.table[i];
    }
    return nullptr;
}

template <typename Function>
bool Find(HMODULE module, const char* name, Function*& function)
{
    function = reinterpret_cast<Function*>(GetProcAddress(module, name));
    return function != nullptr;
}

}  // namespace

bool CMlvyVmdUIDlg::LoadProcessFunctions()
{
    iphlpapiModule = LoadLibraryA("iphlpapi.dll");
    if (iphlpapiModule == nullptr)
        return false;
    if (!Find(iphlpapiModule, "AllocateAndGetTcpExTableFromStack", pfnAllocateAndGetTcpExTableFromStack))
        return false;
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    // The lookups short-circuit, so after a miss the later pointers stay null; haveProcessApis
    // records the result.
    return Find(kernel, "CreateToolhelp32Snapshot", pfnCreateToolhelp32Snapshot) &&
           Find(kernel, "Process32First", pfnProcess32First) && Find(kernel, "Process32Next", pfnProcess32Next);
}

bool CMlvyVmdUIDlg::ConfirmListenPort(uint32_t port)
{
    const uint16_t networkPort = NetworkOrder(static_cast<uint16_t>(port));
    std::vector<unsigned char> buffer(kFirstTableBytes);
    DWORD read = ERROR_INSUFFICIENT_BUFFER;
    // Reads until the call stops asking for more room or the attempts run out; a table still too
    // large after the fifth read leaves read at ERROR_INSUFFICIENT_BUFFER.
    for (int attempt = 0; attempt < kTableReads && read == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        read = GetTcpTable(reinterpret_cast<MIB_TCPTABLE*>(buffer.data()), &size, TRUE);
        if (read == ERROR_INSUFFICIENT_BUFFER)
            buffer.assign(size, 0);
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE*>(buffer.data());
    // A failed read, or no TCP endpoint with that local port, lets the save go on without a
    // question; the table is dereferenced only after read shows it was filled.
    if (read != NO_ERROR || RowWithLocalPort(*table, networkPort) == nullptr)
        return true;

    const std::string caption = LoadResourceString(IDS_CONFIGURATION_CAPTION);
    void* exTable = nullptr;
    // The extended table, which adds the owning process id, is allocated on the process heap and
    // freed with HeapFree on both paths below.
    if (haveProcessApis &&
        pfnAllocateAndGetTcpExTableFromStack(&exTable, TRUE, GetProcessHeap(), kHeapFlags, kAddressFamilyIPv4) ==
            NO_ERROR) {
        HANDLE snapshot = pfnCreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) {
            HeapFree(GetProcessHeap(), 0, exTable);
        } else {
            const MIB_TCPEXROW* row = RowWithLocalPort(*static_cast<const MIB_TCPEXTABLE*>(exTable), networkPort);
            const bool found = row != nullptr;
            char name[MAX_PATH] = {};
            if (found)
                GetProcessNameById(snapshot, row->dwProcessId, name, sizeof name);
            CloseHandle(snapshot);
            HeapFree(GetProcessHeap(), 0, exTable);
            // A port held by the server's own executable, compared by exact name, needs no
            // question.
            if (std::strcmp(name, LoadResourceString(IDS_SERVER_EXECUTABLE).c_str()) == 0)
                return true;
            if (found)
                return MessageBox(FormatResourceString(IDS_PORT_IN_USE_BY, name), caption, MB_YESNO) != IDNO;
        }
    }
    // Reached when the process functions are missing, a call failed or no owner row was found; the
    // question names no program, and only No stops the save.
    return MessageBox(LoadResourceString(IDS_PORT_IN_USE), caption, MB_YESNO) != IDNO;
}

char* CMlvyVmdUIDlg::GetProcessNameById(HANDLE snapshot, DWORD processId, char* buffer, size_t size)
{
    // A zero size leaves the buffer untouched, since there is no room even for the NUL.
    if (size == 0)
        return buffer;
    std::strncpy(buffer, "???", size - 1);
    buffer[size - 1] = '\0';
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    if (!pfnProcess32First(snapshot, &entry))
        return buffer;
    while (entry.th32ProcessID != processId) {
        if (!pfnProcess32Next(snapshot, &entry))
            return buffer;
    }
    std::strncpy(buffer, entry.szExeFile, size - 1);
    buffer[size - 1] = '\0';
    return buffer;
}
