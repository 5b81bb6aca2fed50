#include "soap/request_memory_budget.h"

constinit RequestMemoryBudget requestMemoryBudget;

namespace {

// A request's base64 data decoded in blocks, joined into one, and copied for the engine: about
// three times its decoded size, 2.1 times the request (measured on a 96 MB request). The largest
// request (96 MiB) fits in the default budget, two of them do not.
constexpr uint64_t kHeldPerFourRequestBytes = 9;

}  // namespace

bool RequestMemoryBudget::Reserve(uint64_t bytes, uint64_t capacity)
{
    uint64_t current = held.load();
    do {
        if (bytes > capacity || current > capacity - bytes)
            return false;
    } while (!held.compare_exchange_weak(current, current + bytes));
    return true;
}

void RequestMemoryBudget::Release(uint64_t bytes)
{
    held.fetch_sub(bytes);
}

uint64_t RequestMemoryCost(uint64_t requestBytes)
{
    return requestBytes > UINT64_MAX / kHeldPerFourRequestBytes ? UINT64_MAX
                                                                 : requestBytes * kHeldPerFourRequestBytes / 4;
}
