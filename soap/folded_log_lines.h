// Repeated log lines of one kind, folded by peer address: the first line of an address in an
// interval is written in full, the ones after it in that interval are counted and written as one
// summary line once the interval is over. Not locked: its owner serialises the calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

class FoldedLogLines {
public:
    using Clock = std::chrono::steady_clock;

    // Addresses followed at once; beyond it the one seen longest ago goes, its summary written.
    static constexpr size_t kMaxAddresses = 4096;

    // The summary reads "<what> ADDRESS N more times in S s".
    explicit FoldedLogLines(const char* what) : what(what) {}
    FoldedLogLines(const FoldedLogLines&) = delete;
    FoldedLogLines& operator=(const FoldedLogLines&) = delete;

    // A line of the address, at now: 0 when the caller writes it in full (the address's pending
    // summary written first), else the number counted for the address's summary so far. afresh:
    // in full whatever the interval.
    uint32_t Occurred(uint32_t address, Clock::time_point now, Clock::duration interval, bool afresh);
    // Writes the summaries whose interval is over and forgets the addresses left with nothing to
    // fold into; when the next summary is due, Clock::time_point::max() when none is pending.
    Clock::time_point WriteDue(Clock::time_point now, Clock::duration interval);
    // Writes every pending summary.
    void WriteAll();
    // Forgets every address without writing.
    void Clear() { folds.clear(); }

private:
    struct Fold {
        uint32_t unlogged = 0;     // lines since the one written in full
        Clock::time_point lineAt;  // when that one was written
        Clock::time_point lastAt;
    };

    void writeSummary(uint32_t address, Fold& fold) const;
    void makeRoom(Clock::time_point now, Clock::duration interval);

    const char* const what;
    std::unordered_map<uint32_t, Fold> folds;
};
