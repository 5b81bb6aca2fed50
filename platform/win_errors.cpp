#include "platform/win_errors.h"

namespace {

thread_local DWORD lastError = 0;

}  // namespace

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD error)
{
    lastError = error;
}
