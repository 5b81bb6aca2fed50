#include "soap/folded_log_lines.h"

#include "foundation/server_log.h"
#include "soap/log_soap_fault.h"

#include <algorithm>

uint32_t FoldedLogLines::Occurred(uint32_t address, Clock::time_point now, Clock::duration interval, bool afresh)
{
    auto found = folds.find(address);
    if (found == folds.end()) {
        if (folds.size() >= kMaxAddresses)
            makeRoom(now, interval);
        folds.emplace(address, Fold{0, now, now});
        return 0;
    }
    Fold& fold = found->second;
    if (!afresh && now - fold.lineAt < interval) {
        fold.lastAt = now;
        return ++fold.unlogged;
    }
    writeSummary(address, fold);
    fold.lineAt = fold.lastAt = now;
    return 0;
}

FoldedLogLines::Clock::time_point FoldedLogLines::WriteDue(Clock::time_point now, Clock::duration interval)
{
    Clock::time_point next = Clock::time_point::max();
    for (auto entry = folds.begin(); entry != folds.end();) {
        const Clock::time_point due = entry->second.lineAt + interval;
        if (now >= due) {
            // The address's next line is written in full anyway.
            writeSummary(entry->first, entry->second);
            entry = folds.erase(entry);
            continue;
        }
        if (entry->second.unlogged != 0)
            next = std::min(next, due);
        ++entry;
    }
    return next;
}

void FoldedLogLines::WriteAll()
{
    for (auto& [address, fold] : folds)
        writeSummary(address, fold);
}

void FoldedLogLines::writeSummary(uint32_t address, Fold& fold) const
{
    if (fold.unlogged == 0)
        return;
    // From the line written in full to the last one counted, in whole seconds up.
    const auto span = std::chrono::ceil<std::chrono::seconds>(fold.lastAt - fold.lineAt).count();
    WriteLog(kSoapLogTag, 1, "%s %d.%d.%d.%d %u more times in %lld s", what, IpOctet(address, 0), IpOctet(address, 1),
             IpOctet(address, 2), IpOctet(address, 3), fold.unlogged,
             static_cast<long long>(std::max<decltype(span)>(span, 1)));
    fold.unlogged = 0;
}

void FoldedLogLines::makeRoom(Clock::time_point now, Clock::duration interval)
{
    WriteDue(now, interval);
    if (folds.size() < kMaxAddresses)
        return;
    const auto oldest = std::min_element(folds.begin(), folds.end(), [](const auto& one, const auto& other) {
        return one.second.lastAt < other.second.lastAt;
    });
    writeSummary(oldest->first, oldest->second);
    folds.erase(oldest);
}
