// Refused client checks and failed TLS handshakes by peer address. The first refusal (or failed
// handshake) of an address in an interval is logged as it is; the ones after it are counted and
// logged as one summary line when the interval is over, by a thread of its own, or at stop, so
// that guessing cannot push the log's history out. Refusals in a row from one address are
// answered later and later, up to a bound, one after another over all its connections; a check
// that passes starts the row again.
#pragma once

#include "soap/folded_log_lines.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

class ClientRefusals {
public:
    using Clock = std::chrono::steady_clock;

    // Addresses whose row of refusals is followed at once; beyond it the one refused longest ago
    // is forgotten.
    static constexpr size_t kMaxRows = 4096;

    ClientRefusals() = default;
    // Ends the summary thread; pending summaries are not written.
    ~ClientRefusals();
    ClientRefusals(const ClientRefusals&) = delete;
    ClientRefusals& operator=(const ClientRefusals&) = delete;

    // A refused check of the address (host order): logged, or counted for the address's summary.
    void Refused(uint32_t address);
    // A check of the address passed.
    void Passed(uint32_t address);
    // How long the refusal just made of the address waits before it is answered: none for the
    // first ones of a row, then a step that grows, counted from the answer of the address's
    // refusal before it. Each call takes the next place of the address's answers.
    std::chrono::milliseconds Delay(uint32_t address);
    // Sleeps for the delay, or until EndWaits.
    void Wait(std::chrono::milliseconds delay);
    // Ends the waits in progress: their connections are being closed.
    void EndWaits();
    // A failed TLS handshake of the address: true when its line is to be logged in full, false
    // when it was counted for the address's summary.
    bool HandshakeFailed(uint32_t address);
    // Writes every pending summary line and ends the summary thread.
    void WriteSummaries();
    // Forgets every address, without logging; for tests.
    void Clear();

private:
    struct Row {
        uint32_t inRow = 0;  // refusals since the last check that passed
        Clock::time_point lastRefusal;
        Clock::time_point answerAt;  // when the address's last delayed refusal is answered
    };

    // With lock held.
    Row& rowOf(uint32_t address, Clock::time_point now, Clock::duration interval);
    void summaryPending();
    void endSummaryWriter(std::unique_lock<std::mutex>& held);
    // The summary thread's body: writes each summary when its interval is over, and ends when
    // none is pending.
    void writeSummariesWhenDue();

    std::mutex lock;
    std::unordered_map<uint32_t, Row> rows;
    FoldedLogLines refusalLines{"Client authentication failed for"};
    FoldedLogLines handshakeLines{"soap_ssl_accept failed for verimondServer from"};
    std::condition_variable summaryDue;  // the summary thread is to look again, or to end
    std::condition_variable waitsEnded;
    uint64_t waitGeneration = 0;  // counts EndWaits
    std::thread summaryWriter;
    bool writerRunning = false;
    bool writerToEnd = false;
};

extern ClientRefusals clientRefusals;
