#include "engine/handshake_memory_budget.h"

constinit HandshakeMemoryBudget handshakeMemoryBudget;

bool HandshakeMemoryBudget::Reserve(uint64_t bytes)
{
    const uint64_t capacity = limit.load();
    uint64_t current = held.load();
    do {
        if (bytes > capacity || current > capacity - bytes)
            return false;
    } while (!held.compare_exchange_weak(current, current + bytes));
    return true;
}

void HandshakeMemoryBudget::Release(uint64_t bytes)
{
    held.fetch_sub(bytes);
}

bool HandshakeMemoryShare::Take(uint64_t bytes)
{
    if (!handshakeMemoryBudget.Reserve(bytes))
        return false;
    held += bytes;
    return true;
}
