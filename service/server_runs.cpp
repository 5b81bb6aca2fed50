// Both runs follow one sequence; the steps of one run only are marked by its kind. Console texts
// are silent in a service run, which saves no console handle.
#include "service/server_runs.h"

#include "foundation/qlf_exception.h"
#include "platform/service/service.h"
#include "service/console_write.h"
#include "service/service_status_report.h"
#include "service/service_stop_gate.h"
#include "service/verimond_server.h"

#include <cstdio>
#include <cstdlib>

namespace {

enum class RunKind { Service, Console };

// The service-specific code of a start or stop that exceeded its limit.
constexpr DWORD kTimedOutCode = 0x4004;

DWORD SpecificCode(HRESULT hr)
{
    return static_cast<DWORD>(hr) & 0x7fffffffu;
}

// A wait of the run on its probes, bounded by limit. Each pass reports the pending state (service
// run), then asks the progress probe and the given one; the stop wait writes a dot for each pass
// that did not end it (console run). A wait over its limit ends the process.
void WaitOnProbes(RunKind kind, std::chrono::seconds limit, DWORD pendingState, uint32_t (*probe)(uint32_t, bool*),
                  const char* timedOutText, HRESULT& lastResult)
{
    const ServerWaitLimit wait(limit);
    bool progress = false;
    bool done = false;
    for (;;) {
        if (wait.exceeded()) {
            if (kind == RunKind::Service)
                ReportServiceStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 0, kTimedOutCode);
            ConsoleWrite(timedOutText);
            std::abort();
        }
        if (kind == RunKind::Service)
            ReportServiceStatus(pendingState, 0, 3000, 0);
        lastResult = static_cast<HRESULT>(verimondServerCheckProgress(10000, &progress));
        lastResult = static_cast<HRESULT>(probe(3000, &done));
        if (done)
            return;
        if (kind == RunKind::Console && pendingState == SERVICE_STOP_PENDING)
            ConsoleWrite(".");
    }
}

HRESULT RunSequence(RunKind kind, HRESULT& lastResult)
{
    if (kind == RunKind::Console)
        ConsoleWriteWithServiceName("running ", ".\n");
    lastResult = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(lastResult)) {
        ConsoleWrite("error from CoInitializeEx encountered\n");
        return lastResult;
    }
    if (verimondServerStart() != 0)
        return E_FAIL;
    if (kind == RunKind::Console)
        ConsoleWrite("starting...");

    WaitOnProbes(kind, kServerStartLimit, SERVICE_START_PENDING, verimondServerWaitStarted,
                 "\n\nsystem failed to start (startup time exceeded timeout)... init thread suspended\n", lastResult);
    if (kind == RunKind::Service) {
        ReportServiceStatus(SERVICE_RUNNING, 0, 0, 0);
        ConsoleWriteWithServiceName("\tservice [", "] running...\n\n");
    } else {
        ConsoleWrite("system started.\n\n");
    }

    WaitForServiceStop();
    ConsoleWrite("\nsystem shutting down...");
    verimondServerStop();
    WaitOnProbes(kind, kServerStopLimit, SERVICE_STOP_PENDING, verimondServerWaitStopped,
                 "\n\nsystem failed to stop (shutdown time exceeded timeout)... init thread suspended\n", lastResult);

    CoUninitialize();
    if (kind == RunKind::Service) {
        ReportServiceStatus(SERVICE_STOPPED, 0, 0, 0);
        ConsoleWriteWithServiceName("\n\t...service [", "] stopped.\n");
    } else {
        ConsoleWrite("system stopped.\n\n");
    }
    return S_OK;
}

// An exception ends the run; what had started is stopped first, so that no piece's thread runs
// on into the end of the process.
HRESULT Run(RunKind kind)
{
    HRESULT lastResult = S_OK;
    try {
        return RunSequence(kind, lastResult);
    } catch (qlfException& exception) {
        const HRESULT hr = QLF_HANDLE_EXCEPTION(exception);
        StopWhatStarted();
        if (kind == RunKind::Service)
            ReportServiceStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 0, SpecificCode(hr));
        return hr;
    } catch (...) {
        if (kind == RunKind::Console) {
            std::fputs("unhandled general exception in QorRunConsole.\n", stderr);
            std::abort();
        }
        std::fputs("Unhandled general exception in RunVerimondService.\n", stderr);
        StopWhatStarted();
        ReportServiceStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 0, SpecificCode(lastResult));
        return E_FAIL;
    }
}

}  // namespace

HRESULT RunVerimondService()
{
    return Run(RunKind::Service);
}

HRESULT QorRunConsole()
{
    return Run(RunKind::Console);
}
