#include "soap/listener_retry.h"

#include "platform/event.h"
#include "platform/thread.h"

#include <algorithm>

ListenerRetry::ListenerRetry(uint32_t firstMilliseconds, uint32_t longestMilliseconds)
    : firstWait(std::max<uint32_t>(firstMilliseconds, 1)),
      longestWait(std::max(longestMilliseconds, firstWait)),
      nextWait(firstWait)
{
}

bool ListenerRetry::IsNewFailure(const std::string& reason)
{
    if (logged && reason == loggedReason)
        return false;
    loggedReason = reason;
    logged = true;
    return true;
}

void ListenerRetry::Wait(HANDLE stop, HANDLE wake)
{
    const HANDLE events[] = {stop, wake};
    const DWORD result = WaitForMultipleObjects(2, events, FALSE, nextWait);
    if (result == WAIT_OBJECT_0 + 1) {
        nextWait = firstWait;
        return;
    }
    // Without its events the listener still keeps to the schedule.
    if (result == WAIT_FAILED)
        Sleep(nextWait);
    nextWait = nextWait > longestWait / 2 ? longestWait : nextWait * 2;
}
