#include "soap/request_memory_budget.h"

constinit MemoryBudget requestMemoryBudget;

namespace {

// A request's base64 data decoded in blocks, joined into one, and copied for the engine: about
// three times its decoded size, 2.1 times the request (measured on a 96 MB request). The largest
// request (96 MiB) fits in the default budget, two of them do not.
constexpr uint64_t kHeldPerFourRequestBytes = 9;

}  // namespace

uint64_t RequestMemoryCost(uint64_t requestBytes)
{
    return requestBytes > UINT64_MAX / kHeldPerFourRequestBytes ? UINT64_MAX
                                                                 : requestBytes * kHeldPerFourRequestBytes / 4;
}
