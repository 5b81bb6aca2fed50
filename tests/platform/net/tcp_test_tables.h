// Reading the TCP tables and the process snapshot the way the port check does, for the tests.
#pragma once

#include "platform/heap.h"
#include "platform/net/ip_helper.h"
#include "platform/net/tool_help.h"
#include "platform/event.h"

#include <arpa/inet.h>

#include <optional>
#include <string>
#include <vector>

// The plain table through the size query; empty when it cannot be read.
inline std::vector<MIB_TCPROW> PlainRows(BOOL order = TRUE)
{
    std::vector<unsigned char> buffer(sizeof(MIB_TCPTABLE));
    for (int attempt = 0; attempt < 5; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        auto* table = reinterpret_cast<MIB_TCPTABLE*>(buffer.data());
        const DWORD result = GetTcpTable(table, &size, order);
        if (result == NO_ERROR)
            return {table->table, table->table + table->dwNumEntries};
        if (result != ERROR_INSUFFICIENT_BUFFER)
            break;
        buffer.resize(size);
    }
    return {};
}

inline std::vector<MIB_TCPEXROW> ExtendedRows(BOOL order = TRUE)
{
    void* table = nullptr;
    if (AllocateAndGetTcpExTableFromStack(&table, order, GetProcessHeap(), 2, 2) != NO_ERROR)
        return {};
    const auto* exTable = static_cast<const MIB_TCPEXTABLE*>(table);
    std::vector<MIB_TCPEXROW> rows(exTable->table, exTable->table + exTable->dwNumEntries);
    HeapFree(GetProcessHeap(), 0, table);
    return rows;
}

template <typename Row>
std::vector<Row> RowsWithLocalPort(const std::vector<Row>& rows, uint16_t port)
{
    std::vector<Row> found;
    for (const Row& row : rows) {
        if (row.dwLocalPort == htons(port))
            found.push_back(row);
    }
    return found;
}

// The snapshot's name for pid, or nothing when the snapshot does not list it.
inline std::optional<std::string> SnapshotName(DWORD pid)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::string> name;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == pid) {
            name = entry.szExeFile;
            break;
        }
    }
    CloseHandle(snapshot);
    return name;
}
