// Refused client checks by peer address. The first refusal of an address in an interval is logged
// as it is; the ones after it are counted and logged as one summary line when the interval is
// over, so that guessing cannot push the log's history out. Refusals in a row from one address
// are answered later and later, up to a bound; a check that passes starts the row again.
#pragma once

#include "foundation/qlf_critical_section.h"

#include <chrono>
#include <cstdint>
#include <unordered_map>

class ClientRefusals {
public:
    using Clock = std::chrono::steady_clock;

    ClientRefusals() = default;
    ClientRefusals(const ClientRefusals&) = delete;
    ClientRefusals& operator=(const ClientRefusals&) = delete;

    // A refused check of the address (host order): logged, or counted for the address's summary.
    void Refused(uint32_t address);
    // A check of the address passed.
    void Passed(uint32_t address);
    // How long the refusal of the address waits before it is answered.
    std::chrono::milliseconds Delay(uint32_t address);
    // Forgets every address, without logging; for tests.
    void Clear();

private:
    struct Address {
        uint32_t inRow = 0;        // refusals since the last check that passed
        uint32_t unlogged = 0;     // refusals since the line that opened the interval
        Clock::time_point lineAt;  // when that line was written
        Clock::time_point lastRefusal;
    };

    // With lock held.
    void logSummary(uint32_t address, Address& entry);
    void logDueSummaries(Clock::time_point now);
    void makeRoom();

    qlfCriticalSection lock;
    std::unordered_map<uint32_t, Address> addresses;
    Clock::time_point lastSweep;
};

extern ClientRefusals clientRefusals;
