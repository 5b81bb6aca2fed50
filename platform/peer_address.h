// The IPv4 address of a connected socket's peer, as Winsock's getpeername gives it for an
// IPv4 socket. A dual-stack socket reports an IPv4 peer as a v4-mapped IPv6 address; that is
// read as the IPv4 address it maps.
#pragma once

#include <cstdint>

// True with the address in host order (first octet most significant); false when the socket
// has no peer or the peer is not an IPv4 host.
bool GetPeerIPv4Address(int socket, uint32_t& address);
