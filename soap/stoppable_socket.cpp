#include "soap/stoppable_socket.h"

#include "foundation/qlf_critical_section.h"
#include "platform/socket.h"

#include <unordered_map>

namespace {

// Guards every holder and the table; a close is made while it is held.
constinit qlfCriticalSection socketsLock;

// Never destroyed: connection threads may still close sockets while the process exits.
std::unordered_map<SOAP_SOCKET, StoppableSocket*>& Holders()
{
    static auto* table = new std::unordered_map<SOAP_SOCKET, StoppableSocket*>;
    return *table;
}

}  // namespace

StoppableSocket::~StoppableSocket()
{
    qlfCriticalSectionLock guard(socketsLock);
    if (soap_valid_socket(held))
        Holders().erase(held);
}

void StoppableSocket::adopt(SOAP_SOCKET socket)
{
    qlfCriticalSectionLock guard(socketsLock);
    if (soap_valid_socket(held))
        Holders().erase(held);
    held = socket;
    if (!soap_valid_socket(socket))
        return;
    StoppableSocket*& holder = Holders()[socket];
    if (holder != nullptr && holder != this)
        holder->held = SOAP_INVALID_SOCKET;
    holder = this;
    if (stopped)
        ShutdownSocket(socket);
}

void StoppableSocket::stop()
{
    qlfCriticalSectionLock guard(socketsLock);
    stopped = true;
    if (soap_valid_socket(held))
        ShutdownSocket(held);
}

int CloseStoppableSocket(struct soap* /*soap*/, SOAP_SOCKET socket)
{
    qlfCriticalSectionLock guard(socketsLock);
    const auto found = Holders().find(socket);
    if (found != Holders().end()) {
        found->second->held = SOAP_INVALID_SOCKET;
        Holders().erase(found);
    }
    return CloseSocket(socket);
}
