// The memory that the requests being read and served may hold together, shared by every
// connection: a request reserves its share before its body is read (or as it grows, when its
// length is not known) and returns it once its data is freed.
#pragma once

#include "foundation/memory_budget.h"

#include <cstdint>

extern MemoryBudget requestMemoryBudget;

// What a request of that many bytes (head and body, after inflating) may hold at most while it is
// read and served: the runtime's decoded copy of its data, the handler's copy for the engine and
// the engine's own.
uint64_t RequestMemoryCost(uint64_t requestBytes);
