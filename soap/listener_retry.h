// When a listener whose TLS set-up or bind failed tries again, and which of its failures it logs.
// The waits start short and double up to the longest; a wake-up (a change of the settings or of
// the key file) ends a wait at once and makes the waits short again. A failure is logged only when
// its reason differs from the one logged before, so retries that fail alike add nothing to the log.
#pragma once

#include "platform/win_types.h"

#include <cstdint>
#include <string>

class ListenerRetry {
public:
    ListenerRetry(uint32_t firstMilliseconds, uint32_t longestMilliseconds);

    // Whether a failure for this reason is to be logged; the reason is remembered.
    bool IsNewFailure(const std::string& reason);
    // Waits until the next attempt is due, wake is set (auto-reset) or stop is set (manual-reset).
    void Wait(HANDLE stop, HANDLE wake);
    // The wait that Wait would make now.
    uint32_t NextWaitMilliseconds() const { return nextWait; }

private:
    const uint32_t firstWait;
    const uint32_t longestWait;
    uint32_t nextWait;
    std::string loggedReason;
    bool logged = false;
};
