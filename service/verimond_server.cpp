#include "service/verimond_server.h"

#include "engine/engine_lifecycle.h"
#include "engine/tnc_ifimv.h"
#include "foundation/server_log.h"
#include "platform/thread.h"
#include "service/server_store_lock.h"
#include "service/vmd_registry.h"
#include "soap/soap_server.h"

namespace {

uint32_t SetFlag(bool* flag)
{
    if (flag == nullptr)
        return TNC_RESULT_FATAL;
    *flag = true;
    return TNC_RESULT_SUCCESS;
}

}  // namespace

uint32_t verimondServerStart()
{
    // A second server on the store would change what the first one serves: it changes nothing.
    if (!LockStoreForThisServer())
        return TNC_RESULT_FATAL;
    // Armed before the pieces read their settings: no change made from here on is missed.
    ArmRegistryWatcher();
    if (StartEngine() == TNC_RESULT_SUCCESS && StartSoapServer() == TNC_RESULT_SUCCESS &&
        StartRegistryWatcher() == TNC_RESULT_SUCCESS)
        return TNC_RESULT_SUCCESS;
    // No thread of a piece may run on into the end of the process.
    StopWhatStarted();
    return TNC_RESULT_FATAL;
}

uint32_t verimondServerStop()
{
    StopRegistryWatcher();
    StopSoapServer();
    StopEngine();
    Sleep(200);
    return TNC_RESULT_SUCCESS;
}

uint32_t verimondServerCheckProgress(uint32_t timeoutMs, bool* progress)
{
    static_cast<void>(timeoutMs);
    return SetFlag(progress);
}

uint32_t verimondServerWaitStarted(uint32_t timeoutMs, bool* started)
{
    static_cast<void>(timeoutMs);
    return SetFlag(started);
}

uint32_t verimondServerWaitStopped(uint32_t timeoutMs, bool* stopped)
{
    static_cast<void>(timeoutMs);
    if (stopped == nullptr)
        return TNC_RESULT_FATAL;
    if (!IsRegistryWatcherRunning() && !IsSoapServerRunning()) {
        CloseLog();
        UnlockStoreForThisServer();
        *stopped = true;
        return TNC_RESULT_SUCCESS;
    }
    Sleep(200);
    return TNC_RESULT_SUCCESS;
}

bool StopWhatStarted()
{
    verimondServerStop();
    const ServerWaitLimit limit(kServerStopLimit);
    bool stopped = false;
    while (!stopped) {
        if (limit.exceeded())
            return false;
        verimondServerWaitStopped(3000, &stopped);
    }
    return true;
}
