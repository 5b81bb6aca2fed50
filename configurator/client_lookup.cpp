#include "configurator/client_lookup.h"

#include <cstdio>

std::string DottedAddress(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool FindClient(const std::string& address, std::list<InfoClient>& clients, InfoClient& found, bool remove)
{
    int a = 0;
    int b = 0;
    int c = 0;
    int d = 0;
    std::sscanf(address.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d);
    const uint32_t value = (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) |
                           (static_cast<uint32_t>(c) << 8) | static_cast<uint32_t>(d);
    return FindClientByAddress(value, clients, found, remove);
}

bool FindClientByAddress(uint32_t address, std::list<InfoClient>& clients, InfoClient& found, bool remove)
{
    for (auto client = clients.begin(); client != clients.end(); ++client) {
        if (client->ipAddress != address)
            continue;
        found = *client;
        if (remove)
            clients.erase(client);
        return true;
    }
    return false;
}
