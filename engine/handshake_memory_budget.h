// The memory that the live handshakes hold together, one budget for every engine: a handshake's
// connection takes its share when it is built, before it enters the table, and gives it back
// when it is destroyed, so every way a handshake ends (DELETE, the stale sweep, a failed
// solicitation, a reload or a stop) returns it. A handshake that has its share keeps it.
#pragma once

#include "foundation/memory_budget.h"

#include <atomic>
#include <cstdint>

// The budget unless a test sets another: about fifteen of the largest handshakes.
constexpr uint64_t kDefaultHandshakeMemoryBytes = uint64_t{256} << 20;

// BeginHandshake's result for a handshake that does not fit in the budget; the front end answers
// it with a fault, so neither an IMV nor the appliance ever sees the number.
constexpr uint32_t kResultHandshakeMemoryFull = (7351u << 8) | 0xFF;

class HandshakeMemoryBudget {
public:
    constexpr HandshakeMemoryBudget() noexcept = default;
    HandshakeMemoryBudget(const HandshakeMemoryBudget&) = delete;
    HandshakeMemoryBudget& operator=(const HandshakeMemoryBudget&) = delete;

    // Adds bytes to what is held when the sum stays within the limit; false, and nothing
    // added, otherwise.
    bool Reserve(uint64_t bytes) { return held.Reserve(bytes, limit.load()); }
    void Release(uint64_t bytes) { held.Release(bytes); }
    uint64_t Held() const { return held.Held(); }
    uint64_t Limit() const { return limit.load(); }
    // For tests: the limit of the reservations made from now on.
    void SetLimit(uint64_t bytes) { limit.store(bytes); }

private:
    MemoryBudget held;
    std::atomic<uint64_t> limit{kDefaultHandshakeMemoryBytes};
};

extern HandshakeMemoryBudget handshakeMemoryBudget;

// One handshake's share of the budget, given back when it goes.
class HandshakeMemoryShare {
public:
    HandshakeMemoryShare() = default;
    ~HandshakeMemoryShare() { handshakeMemoryBudget.Release(held); }
    HandshakeMemoryShare(const HandshakeMemoryShare&) = delete;
    HandshakeMemoryShare& operator=(const HandshakeMemoryShare&) = delete;

    // Reserves bytes more: false, holding what it held, when the budget cannot give them.
    bool Take(uint64_t bytes);
    uint64_t Held() const { return held; }

private:
    uint64_t held = 0;
};

// What the allocator takes for a block of that many bytes: glibc's chunk on a 64-bit system,
// its 8-byte header included, in steps of 16 bytes and never less than 32.
constexpr uint64_t HeapBlockBytes(uint64_t requested)
{
    const uint64_t chunk = (requested + 8 + 15) & ~uint64_t{15};
    return chunk < 32 ? 32 : chunk;
}
