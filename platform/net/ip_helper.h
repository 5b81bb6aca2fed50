// IP Helper stand-ins: the machine's IPv4 TCP table, plain and with the owning process ids.
#pragma once

#include "platform/win_errors.h"
#include "platform/win_types.h"

#include <cstddef>

// MIB_TCP_STATE values.
constexpr DWORD MIB_TCP_STATE_CLOSED = 1;
constexpr DWORD MIB_TCP_STATE_LISTEN = 2;
constexpr DWORD MIB_TCP_STATE_SYN_SENT = 3;
constexpr DWORD MIB_TCP_STATE_SYN_RCVD = 4;
constexpr DWORD MIB_TCP_STATE_ESTAB = 5;
constexpr DWORD MIB_TCP_STATE_FIN_WAIT1 = 6;
constexpr DWORD MIB_TCP_STATE_FIN_WAIT2 = 7;
constexpr DWORD MIB_TCP_STATE_CLOSE_WAIT = 8;
constexpr DWORD MIB_TCP_STATE_CLOSING = 9;
constexpr DWORD MIB_TCP_STATE_LAST_ACK = 10;
constexpr DWORD MIB_TCP_STATE_TIME_WAIT = 11;

// Addresses in network byte order; ports in network byte order in the low 16 bits.
struct MIB_TCPROW {
    DWORD dwState;
    DWORD dwLocalAddr;
    DWORD dwLocalPort;
    DWORD dwRemoteAddr;
    DWORD dwRemotePort;
};

struct MIB_TCPTABLE {
    DWORD dwNumEntries;
    MIB_TCPROW table[1];
};

struct MIB_TCPEXROW {
    DWORD dwState;
    DWORD dwLocalAddr;
    DWORD dwLocalPort;
    DWORD dwRemoteAddr;
    DWORD dwRemotePort;
    DWORD dwProcessId;
};

struct MIB_TCPEXTABLE {
    DWORD dwNumEntries;
    MIB_TCPEXROW table[1];
};

static_assert(sizeof(MIB_TCPTABLE) == 24 && sizeof(MIB_TCPEXROW) == 24);

// Every IPv4 TCP endpoint of every state, with dual-stack IPv6 sockets as IPv4 rows; sorted by
// local address, local port, remote address, remote port when order is TRUE.
// NO_ERROR; ERROR_INSUFFICIENT_BUFFER with *size set when table is null or *size too small (the
// size leaves room for as many rows again and some hundred more, as the table may grow before
// the next call);
// ERROR_INVALID_PARAMETER (registry.h) without size; ERROR_NOT_SUPPORTED when the kernel table
// cannot be read.
DWORD GetTcpTable(MIB_TCPTABLE* table, DWORD* size, BOOL order);

// The table of GetTcpTable with each socket's owning process id, allocated by HeapAlloc on heap
// (the process heap) with flags; the caller frees it with HeapFree. Sockets whose owner cannot
// be determined (no file holds them, or a process this user may not inspect) are left out.
// family must be 2 (AF_INET). *table is null on failure.
DWORD AllocateAndGetTcpExTableFromStack(void** table, BOOL order, HANDLE heap, DWORD flags, DWORD family);
