// A count of bytes that many threads reserve against a capacity and give back, without a lock:
// the request and handshake memory budgets.
#pragma once

#include <atomic>
#include <cstdint>

class MemoryBudget {
public:
    constexpr MemoryBudget() noexcept = default;
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Adds bytes to what is held when the sum stays within capacity; false, and nothing held,
    // otherwise.
    bool Reserve(uint64_t bytes, uint64_t capacity);
    void Release(uint64_t bytes) { held.fetch_sub(bytes); }
    uint64_t Held() const { return held.load(); }

private:
    std::atomic<uint64_t> held{0};
};
