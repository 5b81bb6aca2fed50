/*
 * Keeps, under one mutex, a row of refusals per address, which drives the answer delays, and two
 * folded-line counters that decide whether a line is logged in full or counted. The first counted
 * line starts a summary thread, which ends once nothing is pending; endSummaryWriter stops and
 * joins it. Delayed answers sleep on a condition variable that EndWaits wakes by bumping a
 * generation.
 */
#include "soap/client_refusals.h"

#include "foundation/server_log.h"
#include "soap/log_soap_fault.h"
#include "soap/soap_limits.h"

#include <algorithm>
#include <system_error>

ClientRefusals clientRefusals;

namespace {

using std::chrono::milliseconds;

constexpr auto kFirstDelay = milliseconds(100);
// The summary thread looks at least this often for a summary that became due.
constexpr auto kSummaryCheck = std::chrono::seconds(1);

std::chrono::seconds LogInterval()
{
    // A setting below 1 second is raised to 1, so the interval is never zero.
    return std::chrono::seconds(std::max(1, CurrentSoapLimits().refusalLogSeconds));
}

}  // namespace

ClientRefusals::~ClientRefusals()
{
    std::unique_lock held(lock);
    endSummaryWriter(held);
}

void ClientRefusals::Refused(uint32_t address)
{
    const std::chrono::seconds interval = LogInterval();
    std::lock_guard held(lock);
    const Clock::time_point now = Clock::now();
    Row& row = rowOf(address, now, interval);
    // A row of refusals ends after a quiet interval too.
    if (now - row.lastRefusal > interval)
        row.inRow = 0;
    ++row.inRow;
    row.lastRefusal = now;
    // A result of 0 is logged in full here, 1 starts the summary thread, and higher counts need
    // nothing more.
    const uint32_t counted = refusalLines.Occurred(address, now, interval, row.inRow == 1);
    if (counted == 0)
        WriteLog(kSoapLogTag, 1, "Client authentication failed for %d.%d.%d.%d", IpOctet(address, 0),
                 IpOctet(address, 1), IpOctet(address, 2), IpOctet(address, 3));
    else if (counted == 1)
        summaryPending();
}

void ClientRefusals::Passed(uint32_t address)
{
    std::lock_guard held(lock);
    rows.erase(address);
}

milliseconds ClientRefusals::Delay(uint32_t address)
{
    const SoapLimits limits = CurrentSoapLimits();
    std::lock_guard held(lock);
    const auto found = rows.find(address);
    if (found == rows.end() || found->second.inRow <= limits.refusalsBeforeDelay)
        return milliseconds(0);
    Row& row = found->second;
    // With refusalsBeforeDelay 3, refusals 1 to 3 wait nothing, the 4th waits 100 ms, the 5th 200
    // ms and the 6th 400 ms, each capped at refusalDelayMaxMilliseconds. doublings stops at 16 so
    // that the shift stays in range.
    const uint32_t doublings = std::min<uint32_t>(row.inRow - limits.refusalsBeforeDelay - 1, 16);
    const milliseconds step =
        std::min(kFirstDelay * (1u << doublings), milliseconds(limits.refusalDelayMaxMilliseconds));
    const Clock::time_point now = Clock::now();
    // Answers queue: two refusals arriving together with steps of 100 and 200 ms are answered 100
    // and 300 ms from now.
    row.answerAt = std::max(now, row.answerAt) + step;
    // Rounded up, so a fraction of a millisecond left is not a zero wait.
    return std::chrono::ceil<milliseconds>(row.answerAt - now);
}

void ClientRefusals::Wait(milliseconds delay)
{
    if (delay <= milliseconds(0))
        return;
    std::unique_lock held(lock);
    const uint64_t generation = waitGeneration;
    // The generation captured before the wait lets spurious wake-ups sleep on, and ends early only
    // the waits begun before an EndWaits.
    waitsEnded.wait_for(held, delay, [&] { return waitGeneration != generation; });
}

void ClientRefusals::EndWaits()
{
    std::lock_guard held(lock);
    ++waitGeneration;
    waitsEnded.notify_all();
}

bool ClientRefusals::HandshakeFailed(uint32_t address)
{
    const std::chrono::seconds interval = LogInterval();
    std::lock_guard held(lock);
    const uint32_t counted = handshakeLines.Occurred(address, Clock::now(), interval, false);
    if (counted == 1)
        summaryPending();
    return counted == 0;
}

void ClientRefusals::WriteSummaries()
{
    std::unique_lock held(lock);
    refusalLines.WriteAll();
    handshakeLines.WriteAll();
    // Nothing is pending now: the summary thread ends, and is joined, so that no thread of the
    // stopped server outlives it (and the process's exit).
    endSummaryWriter(held);
}

void ClientRefusals::Clear()
{
    std::unique_lock held(lock);
    rows.clear();
    refusalLines.Clear();
    handshakeLines.Clear();
    endSummaryWriter(held);
}

ClientRefusals::Row& ClientRefusals::rowOf(uint32_t address, Clock::time_point now, Clock::duration interval)
{
    if (const auto found = rows.find(address); found != rows.end())
        return found->second;
    // Rows quiet for an interval with no answer pending go first; only if the map is still full is
    // the row refused longest ago removed, so at most kMaxRows rows are held.
    if (rows.size() >= kMaxRows) {
        // Rows that ended go first: quiet for an interval, no answer waiting.
        std::erase_if(rows, [&](const auto& entry) {
            return now - entry.second.lastRefusal > interval && entry.second.answerAt <= now;
        });
        if (rows.size() >= kMaxRows)
            rows.erase(std::min_element(rows.begin(), rows.end(), [](const auto& one, const auto& other) {
                return one.second.lastRefusal < other.second.lastRefusal;
            }));
    }
    return rows[address];
}

void ClientRefusals::summaryPending()
{
    if (writerRunning)
        return;
    // A writer that ended cleared writerRunning last, under the lock.
    if (summaryWriter.joinable())
        summaryWriter.join();
    try {
        summaryWriter = std::thread(&ClientRefusals::writeSummariesWhenDue, this);
        writerRunning = true;
    } catch (const std::system_error&) {
        // Without a thread the summary comes with the address's next line, or at stop.
    }
}

void ClientRefusals::endSummaryWriter(std::unique_lock<std::mutex>& held)
{
    writerToEnd = true;
    summaryDue.notify_all();
    std::thread ending = std::move(summaryWriter);
    // Unlocked while joining, since the writer needs the lock to leave its wait; writerToEnd is
    // reset afterwards so that a new writer can run.
    held.unlock();
    if (ending.joinable())
        ending.join();
    held.lock();
    writerToEnd = false;
}

void ClientRefusals::writeSummariesWhenDue()
{
    std::unique_lock held(lock);
    while (!writerToEnd) {
        const Clock::time_point now = Clock::now();
        const std::chrono::seconds interval = LogInterval();
        const Clock::time_point next =
            std::min(refusalLines.WriteDue(now, interval), handshakeLines.WriteDue(now, interval));
        // Nothing is pending: the thread ends, and the next counted line starts another.
        if (next == Clock::time_point::max())
            break;
        summaryDue.wait_until(held, std::min(next, now + kSummaryCheck));
    }
    writerRunning = false;
}
