/*
 * Reads the trusted clients from the product key's Clients subkey and compares two client lists.
 * ReadStoredClients opens Clients, and only when that open succeeds does ReadClients walk its
 * subkeys in enumeration order. ReadClients builds one InfoClient for each subkey that opens and
 * clears the shared readable flag when any value is stored in another type. SameClients compares
 * secrets in their stored, encrypted form.
 */
#include "configurator/stored_clients.h"

#include "configurator/registry_values.h"
#include "configurator/secret_mask.h"
#include "foundation/ovq_windows_registry_key.h"

#include <algorithm>

namespace {

constexpr uint32_t kSecretBuffer = 2048;
constexpr DWORD kNameBuffer = 256;

// The clients of the open Clients key; readable becomes false at a client whose values are not all
// stored in the types that the server reads.
void ReadClients(HKEY list, std::list<InfoClient>& clients, bool& readable)
{
    char name[kNameBuffer];
    // RegEnumKeyExA overwrites nameLength with the name's length, so the loop resets it to the
    // full buffer before each call; enumeration stops at the first failure, a name too long for
    // the buffer included.
    DWORD nameLength = kNameBuffer;
    for (DWORD index = 0;
         RegEnumKeyExA(list, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++index, nameLength = kNameBuffer) {
        ovqWindowsRegistryKey entry;
        if (RegOpenKeyExA(list, name, 0, KEY_READ, &entry.key) != ERROR_SUCCESS)
            continue;
        entry.owned = true;
        InfoClient client;
        client.enabled = ReadDwordValueOr(entry.key, "Enabled", 0) != 0;
        client.ipAddress = ReadDwordValueOr(entry.key, "IPAddress", 0);
        client.range = ReadDwordValueOr(entry.key, "Range", 0);
        ReadTextValue(entry.key, "SharedSecret", kSecretBuffer, client.encryptedSecret);
        // An empty stored secret gives an empty mask; any other gives the same eight bullets,
        // whatever its length.
        client.maskedSecret = client.encryptedSecret.empty() ? "" : kSecretMask;
        // The flag can only fall: once one client fails, later clients are still read and added
        // but cannot raise it again.
        readable = readable && StoredAs(entry.key, "Enabled", REG_DWORD) && StoredAs(entry.key, "IPAddress", REG_DWORD) &&
                   StoredAs(entry.key, "Range", REG_DWORD) && StoredAs(entry.key, "SharedSecret", REG_SZ);
        clients.push_back(client);
    }
}

}  // namespace

std::list<InfoClient> ReadStoredClients(HKEY product, bool* asServerReads)
{
    // Stays false when Clients cannot be opened, so an absent subkey reports not readable and an
    // empty list.
    bool readable = false;
    std::list<InfoClient> clients;
    ovqWindowsRegistryKey list;
    if (RegOpenKeyExA(product, "Clients", 0, KEY_READ, &list.key) == ERROR_SUCCESS) {
        list.owned = true;
        readable = true;
        ReadClients(list.key, clients, readable);
    }
    if (asServerReads != nullptr)
        *asServerReads = readable;
    return clients;
}

bool SameClients(const std::list<InfoClient>& a, const std::list<InfoClient>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const InfoClient& x, const InfoClient& y) {
        // This four-range std::equal also gives false for lists of different lengths; maskedSecret
        // is left out because it follows from encryptedSecret.
        return x.ipAddress == y.ipAddress && x.range == y.range && x.enabled == y.enabled &&
               x.encryptedSecret == y.encryptedSecret;
    });
}
