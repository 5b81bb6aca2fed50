#include "soap/client_refusals.h"

#include "foundation/server_log.h"
#include "soap/log_soap_fault.h"
#include "soap/soap_timeouts.h"

#include <algorithm>

ClientRefusals clientRefusals;

namespace {

// Addresses followed at once; beyond it the one refused longest ago goes, its summary logged.
constexpr size_t kMaxAddresses = 4096;
constexpr auto kFirstDelay = std::chrono::milliseconds(100);

std::chrono::seconds logInterval()
{
    return std::chrono::seconds(std::max(1, CurrentSoapTimeouts().refusalLogSeconds));
}

}  // namespace

void ClientRefusals::Refused(uint32_t address)
{
    qlfCriticalSectionLock guard(lock);
    const Clock::time_point now = Clock::now();
    const std::chrono::seconds interval = logInterval();
    logDueSummaries(now);
    if (addresses.size() >= kMaxAddresses && addresses.find(address) == addresses.end())
        makeRoom();
    Address& entry = addresses[address];
    // A row of refusals ends after a quiet interval too.
    if (now - entry.lastRefusal > interval)
        entry.inRow = 0;
    ++entry.inRow;
    entry.lastRefusal = now;
    if (entry.inRow > 1 && now - entry.lineAt < interval) {
        ++entry.unlogged;
        return;
    }
    logSummary(address, entry);
    WriteLog(kSoapLogTag, 1, "Client authentication failed for %d.%d.%d.%d", IpOctet(address, 0), IpOctet(address, 1),
             IpOctet(address, 2), IpOctet(address, 3));
    entry.lineAt = now;
}

void ClientRefusals::Passed(uint32_t address)
{
    qlfCriticalSectionLock guard(lock);
    const auto found = addresses.find(address);
    if (found == addresses.end())
        return;
    found->second.inRow = 0;
    if (found->second.unlogged == 0)
        addresses.erase(found);
}

std::chrono::milliseconds ClientRefusals::Delay(uint32_t address)
{
    const SoapTimeouts limits = CurrentSoapTimeouts();
    qlfCriticalSectionLock guard(lock);
    const auto found = addresses.find(address);
    if (found == addresses.end() || found->second.inRow <= limits.refusalsBeforeDelay)
        return std::chrono::milliseconds(0);
    const uint32_t doublings = std::min<uint32_t>(found->second.inRow - limits.refusalsBeforeDelay - 1, 16);
    return std::min(kFirstDelay * (1u << doublings), std::chrono::milliseconds(limits.refusalDelayMaxMilliseconds));
}

void ClientRefusals::Clear()
{
    qlfCriticalSectionLock guard(lock);
    addresses.clear();
}

void ClientRefusals::logSummary(uint32_t address, Address& entry)
{
    if (entry.unlogged == 0)
        return;
    // The time from the line that opened the interval to its last refusal, in whole seconds up.
    const auto span = std::chrono::ceil<std::chrono::seconds>(entry.lastRefusal - entry.lineAt).count();
    WriteLog(kSoapLogTag, 1, "Client authentication failed for %d.%d.%d.%d %u more times in %lld s",
             IpOctet(address, 0), IpOctet(address, 1), IpOctet(address, 2), IpOctet(address, 3), entry.unlogged,
             static_cast<long long>(std::max<decltype(span)>(span, 1)));
    entry.unlogged = 0;
}

void ClientRefusals::logDueSummaries(Clock::time_point now)
{
    const std::chrono::seconds interval = logInterval();
    if (now - lastSweep < std::chrono::seconds(1))
        return;
    lastSweep = now;
    for (auto entry = addresses.begin(); entry != addresses.end();) {
        Address& state = entry->second;
        if (now - state.lineAt >= interval)
            logSummary(entry->first, state);
        // Nothing left to log and no row to continue: forgotten.
        if (state.unlogged == 0 && (state.inRow == 0 || now - state.lastRefusal > interval))
            entry = addresses.erase(entry);
        else
            ++entry;
    }
}

void ClientRefusals::makeRoom()
{
    const auto oldest = std::min_element(addresses.begin(), addresses.end(), [](const auto& one, const auto& other) {
        return one.second.lastRefusal < other.second.lastRefusal;
    });
    if (oldest == addresses.end())
        return;
    logSummary(oldest->first, oldest->second);
    addresses.erase(oldest);
}
