/*
 * Keeps a per-thread count so a thread's first CoInitializeEx returns S_OK and later ones S_FALSE;
 * CoUninitialize stops at zero.
 */
#include "platform/service/com.h"

namespace {

thread_local unsigned initializations = 0;

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD coInit)
{
    if (reserved != nullptr || coInit != COINIT_MULTITHREADED)
        return E_INVALIDARG;
    return initializations++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (initializations > 0)
        --initializations;
}
