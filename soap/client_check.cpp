#include "soap/client_check.h"

#include "platform/peer_address.h"
#include "soap/vmd_client_list.h"

#include <stdsoap2.h>

#include <cstdint>

namespace {

// soap::user of a connection that passed the check; null before.
void* const authenticatedMark = reinterpret_cast<void*>(uintptr_t{1});

}  // namespace

bool AuthenticateClient(uint32_t peerAddress, const char* password)
{
    if (peerAddress == 0 || password == nullptr)
        return false;
    return clientList.Check(peerAddress, password);
}

bool AuthenticateConnection(struct soap* connection)
{
    if (connection->user != nullptr)
        return true;
    uint32_t peerAddress = 0;
    if (!GetPeerIPv4Address(connection->socket, peerAddress) || !AuthenticateClient(peerAddress, connection->passwd))
        return false;
    connection->user = authenticatedMark;
    return true;
}
