/*
 * Decides per request whether a connection's peer and password are trusted, with two shortcuts.
 * Within a request, the mark in soap::user answers later checks until ForgetRequestCheck clears
 * it. Across requests, a gSOAP plugin on the connection keeps the last passing peer, password and
 * client-list generation, so a repeat is matched with one comparison. A new generation or a
 * pending reload sends the request to the full check.
 */
#include "soap/client_check.h"

#include "foundation/qlf_secure_array.h"
#include "platform/peer_address.h"
#include "soap/vmd_client_list.h"

#include <openssl/crypto.h>
#include <stdsoap2.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr char kPassedId[] = "verimond-passed-credentials";
// soap::user of a request that passed the check; null before.
void* const kPassedMark = reinterpret_cast<void*>(uintptr_t{1});

// The credentials that passed last on a connection, and the client list they passed against.
struct PassedCredentials {
    uint32_t peer = 0;
    qlfSecureArray<char> password;  // without its NUL
    uint64_t generation = 0;

    bool matches(uint32_t otherPeer, const char* otherPassword) const
    {
        const size_t length = std::strlen(otherPassword);
        // Lengths are compared first, so CRYPTO_memcmp reads no more than either buffer holds; its
        // time does not depend on where the bytes differ.
        return otherPeer == peer && length == password.getSize() &&
               CRYPTO_memcmp(otherPassword, password.getData(), length) == 0;
    }
};

void DeletePassed(struct soap* /*soap*/, struct soap_plugin* plugin)
{
    delete static_cast<PassedCredentials*>(plugin->data);
}

// A copied context starts without credentials of its own.
int CopyPassed(struct soap* /*soap*/, struct soap_plugin* copy, struct soap_plugin* /*original*/)
{
    // nothrow new turns a failed allocation into SOAP_EOM instead of an exception thrown through
    // gSOAP's C callbacks.
    copy->data = new (std::nothrow) PassedCredentials;
    return copy->data == nullptr ? SOAP_EOM : SOAP_OK;
}

int CreatePassed(struct soap* /*soap*/, struct soap_plugin* plugin, void* /*argument*/)
{
    plugin->data = new (std::nothrow) PassedCredentials;
    if (plugin->data == nullptr)
        return SOAP_EOM;
    plugin->id = kPassedId;
    plugin->fcopy = CopyPassed;
    plugin->fdelete = DeletePassed;
    return SOAP_OK;
}

PassedCredentials* PassedOf(struct soap* connection, bool create)
{
    auto* passed = static_cast<PassedCredentials*>(soap_lookup_plugin(connection, kPassedId));
    // A failed registration leaves null; the request still passes, but its credentials are not
    // remembered.
    if (passed == nullptr && create && soap_register_plugin_arg(connection, CreatePassed, nullptr) == SOAP_OK)
        passed = static_cast<PassedCredentials*>(soap_lookup_plugin(connection, kPassedId));
    return passed;
}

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
    const uint32_t peer = ConnectionPeerAddress(connection);
    const char* password = connection->passwd;
    if (peer == 0 || password == nullptr)
        return false;
    // Read before the check: a reload during it makes the next request check again.
    const uint64_t generation = clientList.Generation();
    const PassedCredentials* before = PassedOf(connection, false);
    // All four must hold: a remembered generation of 7 with the list now at 8 goes to the full
    // check, even for the same peer and password.
    if (before != nullptr && !clientList.reloadNeeded.load() && before->generation == generation &&
        before->matches(peer, password)) {
        connection->user = kPassedMark;
        return true;
    }
    if (!AuthenticateClient(peer, password))
        return false;
    if (PassedCredentials* passed = PassedOf(connection, true)) {
        passed->peer = peer;
        // Stored without the NUL, matching the length test in matches.
        passed->password.assign(password, static_cast<uint32_t>(std::strlen(password)));
        passed->generation = generation;
    }
    connection->user = kPassedMark;
    return true;
}

void ForgetRequestCheck(struct soap* connection)
{
    connection->user = nullptr;
}

uint32_t ConnectionPeerAddress(struct soap* connection)
{
    uint32_t peer = 0;
    // A failed lookup gives 0, which AuthenticateConnection refuses.
    return GetPeerIPv4Address(connection->socket, peer) ? peer : 0;
}
