/*
 * Builds the IPv4 TCP tables from the endpoints that ReadTcpEndpoints parses out of /proc.
 * GetTcpTable follows the two-call pattern: a call without a large enough buffer gets a padded
 * size back, and the next call fills the caller's buffer. The extended table also looks up each
 * socket's owning process by its inode through FindSocketOwners. It returns a heap block that the
 * caller frees.
 */
#include "platform/net/ip_helper.h"

#include "platform/heap.h"
#include "platform/net/socket_owners.h"
#include "platform/net/tcp_endpoints.h"
#include "platform/win_errors.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <vector>

namespace {

// Room for rows that appear between a caller's size query and its read: on a busy machine
// connections come and go by the hundred, so as many rows again as the table holds, and more.
constexpr size_t SpareRows(size_t rows)
{
    return rows + 256;
}

template <typename Table>
constexpr size_t TableBytes(size_t rows)
{
    // Bytes for a table of rows entries are the count header plus the rows, so MIB_TCPTABLE with 3
    // rows gives 4 + 3 * 20 = 64.
    return offsetof(Table, table) + rows * sizeof(Table::table[0]);
}

template <typename Row>
Row RowOf(const TcpEndpoint& endpoint)
{
    Row row{};
    row.dwState = endpoint.state;
    row.dwLocalAddr = endpoint.localAddr;
    row.dwLocalPort = endpoint.localPort;
    row.dwRemoteAddr = endpoint.remoteAddr;
    row.dwRemotePort = endpoint.remotePort;
    return row;
}

}  // namespace

DWORD GetTcpTable(MIB_TCPTABLE* table, DWORD* size, BOOL order)
{
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    const auto endpoints = ReadTcpEndpoints(order != FALSE);
    if (!endpoints)
        return ERROR_NOT_SUPPORTED;
    // The declared struct already holds one row, so an empty table still needs 24 bytes, not 4.
    const size_t needed = std::max(TableBytes<MIB_TCPTABLE>(endpoints->size()), sizeof(MIB_TCPTABLE));
    if (table == nullptr || *size < needed) {
        *size = static_cast<DWORD>(TableBytes<MIB_TCPTABLE>(endpoints->size() + SpareRows(endpoints->size())));
        return ERROR_INSUFFICIENT_BUFFER;
    }
    table->dwNumEntries = static_cast<DWORD>(endpoints->size());
    for (size_t i = 0; i < endpoints->size(); ++i)
        table->table[i] = RowOf<MIB_TCPROW>((*endpoints)[i]);
    return NO_ERROR;
}

DWORD AllocateAndGetTcpExTableFromStack(void** table, BOOL order, HANDLE heap, DWORD flags, DWORD family)
{
    if (table == nullptr)
        return ERROR_INVALID_PARAMETER;
    *table = nullptr;
    if (heap != GetProcessHeap() || family != AF_INET)
        return ERROR_INVALID_PARAMETER;
    const auto endpoints = ReadTcpEndpoints(order != FALSE);
    if (!endpoints)
        return ERROR_NOT_SUPPORTED;

    std::unordered_set<uint64_t> inodes;
    for (const TcpEndpoint& endpoint : *endpoints) {
        if (endpoint.inode != 0)
            inodes.insert(endpoint.inode);
    }
    const auto owners = FindSocketOwners(inodes);
    std::vector<MIB_TCPEXROW> rows;
    for (const TcpEndpoint& endpoint : *endpoints) {
        const auto owner = owners.find(endpoint.inode);
        // Endpoints with inode 0, such as TIME_WAIT ones, never have an owner in the map, so they
        // are dropped along with sockets whose owner was not found.
        if (owner == owners.end())
            continue;
        rows.push_back(RowOf<MIB_TCPEXROW>(endpoint));
        rows.back().dwProcessId = owner->second;
    }

    const size_t bytes = std::max(TableBytes<MIB_TCPEXTABLE>(rows.size()), sizeof(MIB_TCPEXTABLE));
    auto* exTable = static_cast<MIB_TCPEXTABLE*>(HeapAlloc(heap, flags, bytes));
    if (exTable == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    exTable->dwNumEntries = static_cast<DWORD>(rows.size());
    std::copy(rows.begin(), rows.end(), exTable->table);
    *table = exTable;
    return NO_ERROR;
}
