// The machine's IPv4 TCP endpoints as the kernel lists them in /proc/net/tcp and tcp6.
#pragma once

#include "platform/win_types.h"

#include <cstdint>
#include <optional>
#include <vector>

// Addresses and ports in network byte order (a port in the low 16 bits), the state as a
// MIB_TCP_STATE value, the inode of the socket (0 when no file holds it, as in TIME_WAIT).
struct TcpEndpoint {
    DWORD state;
    DWORD localAddr;
    DWORD localPort;
    DWORD remoteAddr;
    DWORD remotePort;
    uint64_t inode;
};

// Every endpoint that serves IPv4, of every state; nothing when /proc/net/tcp cannot be read.
// Sorted by local address, local port, remote address, remote port when sorted is true.
std::optional<std::vector<TcpEndpoint>> ReadTcpEndpoints(bool sorted);

// True when /proc/net/tcp can be read.
bool TcpTableReadable();
