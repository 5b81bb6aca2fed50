#include "platform/net/tcp_endpoints.h"

#include "platform/net/proc_root.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>

namespace {

// MIB_TCP_STATE values for the kernel's TCP states 1 (ESTABLISHED) to 12 (NEW_SYN_RECV).
constexpr std::array<DWORD, 13> kStateForKernelState = {
    1,   // unknown: CLOSED
    5,   // ESTABLISHED
    3,   // SYN_SENT
    4,   // SYN_RECV
    6,   // FIN_WAIT1
    7,   // FIN_WAIT2
    11,  // TIME_WAIT
    1,   // CLOSE
    8,   // CLOSE_WAIT
    10,  // LAST_ACK
    2,   // LISTEN
    9,   // CLOSING
    4,   // NEW_SYN_RECV
};

// The kernel prints each 32-bit word of an address as the hex of its in-memory value, so the
// parsed word holds the address bytes in network order again.
bool ParseAddressWords(const char* hex, uint32_t* words, size_t count)
{
    if (std::strlen(hex) != count * 8)
        return false;
    for (size_t i = 0; i < count; ++i) {
        char word[9] = {};
        std::memcpy(word, hex + i * 8, 8);
        if (std::sscanf(word, "%" SCNx32, &words[i]) != 1)
            return false;
    }
    return true;
}

// An IPv6 address that serves IPv4: "::" gives 0.0.0.0, ::ffff:a.b.c.d gives a.b.c.d.
std::optional<DWORD> IPv4Of(const uint32_t* words)
{
    if (words[0] != 0 || words[1] != 0)
        return std::nullopt;
    if (words[2] == 0 && words[3] == 0)
        return 0;
    if (words[2] == htonl(0xFFFF))
        return words[3];
    return std::nullopt;
}

// One line of /proc/net/tcp or tcp6; false for the heading and for IPv6-only endpoints.
bool ParseLine(const std::string& line, bool ipv6, TcpEndpoint& endpoint)
{
    char local[33];
    char remote[33];
    unsigned localPort = 0;
    unsigned remotePort = 0;
    unsigned state = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), " %*u: %32[0-9A-Fa-f]:%x %32[0-9A-Fa-f]:%x %x %*x:%*x %*x:%*x %*x %*u %*d %llu",
                    local, &localPort, remote, &remotePort, &state, &inode) != 6)
        return false;
    const size_t words = ipv6 ? 4 : 1;
    uint32_t localWords[4] = {};
    uint32_t remoteWords[4] = {};
    if (!ParseAddressWords(local, localWords, words) || !ParseAddressWords(remote, remoteWords, words))
        return false;
    if (ipv6) {
        // /proc does not show IPV6_V6ONLY, so a socket on "::" is taken to serve IPv4 as well
        // (the default unless net.ipv6.bindv6only is set or the socket asked otherwise).
        const std::optional<DWORD> localAddr = IPv4Of(localWords);
        if (!localAddr)
            return false;
        endpoint.localAddr = *localAddr;
        endpoint.remoteAddr = IPv4Of(remoteWords).value_or(0);
    } else {
        endpoint.localAddr = localWords[0];
        endpoint.remoteAddr = remoteWords[0];
    }
    endpoint.state = state < kStateForKernelState.size() ? kStateForKernelState[state] : kStateForKernelState[0];
    endpoint.localPort = htons(static_cast<uint16_t>(localPort));
    endpoint.remotePort = htons(static_cast<uint16_t>(remotePort));
    endpoint.inode = inode;
    return true;
}

bool ReadTable(const char* name, bool ipv6, std::vector<TcpEndpoint>& endpoints)
{
    std::ifstream table(ProcPath(name));
    if (!table)
        return false;
    std::string line;
    TcpEndpoint endpoint{};
    while (std::getline(table, line)) {
        if (ParseLine(line, ipv6, endpoint))
            endpoints.push_back(endpoint);
    }
    return true;
}

auto SortKey(const TcpEndpoint& e)
{
    return std::make_tuple(ntohl(e.localAddr), ntohs(static_cast<uint16_t>(e.localPort)), ntohl(e.remoteAddr),
                           ntohs(static_cast<uint16_t>(e.remotePort)));
}

}  // namespace

std::optional<std::vector<TcpEndpoint>> ReadTcpEndpoints(bool sorted)
{
    std::vector<TcpEndpoint> endpoints;
    if (!ReadTable("net/tcp", false, endpoints))
        return std::nullopt;
    // Without IPv6 there is no tcp6 table and nothing more to add.
    ReadTable("net/tcp6", true, endpoints);
    if (sorted) {
        std::stable_sort(endpoints.begin(), endpoints.end(),
                         [](const TcpEndpoint& a, const TcpEndpoint& b) { return SortKey(a) < SortKey(b); });
    }
    return endpoints;
}

bool TcpTableReadable()
{
    return std::ifstream(ProcPath("net/tcp")).good();
}
