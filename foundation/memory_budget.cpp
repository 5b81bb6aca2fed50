#include "foundation/memory_budget.h"

bool MemoryBudget::Reserve(uint64_t bytes, uint64_t capacity)
{
    uint64_t current = held.load();
    do {
        if (bytes > capacity || current > capacity - bytes)
            return false;
    } while (!held.compare_exchange_weak(current, current + bytes));
    return true;
}
