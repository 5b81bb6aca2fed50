/*
 * Reads the peer with getpeername into storage large enough for either family. An IPv4 peer or a
 * v4-mapped IPv6 peer is converted to a host-order address.
 */
#include "platform/peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

bool GetPeerIPv4Address(int socket, uint32_t& address)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        address = ntohl(v4.sin_addr.s_addr);
        return true;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
            return false;
        uint32_t mapped = 0;
        std::memcpy(&mapped, v6.sin6_addr.s6_addr + 12, sizeof mapped);
        address = ntohl(mapped);
        return true;
    }
    return false;
}
