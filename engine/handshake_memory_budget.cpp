#include "engine/handshake_memory_budget.h"

constinit HandshakeMemoryBudget handshakeMemoryBudget;

bool HandshakeMemoryShare::Take(uint64_t bytes)
{
    if (!handshakeMemoryBudget.Reserve(bytes))
        return false;
    held += bytes;
    return true;
}
