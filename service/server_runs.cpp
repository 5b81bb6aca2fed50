// Both runs follow one sequence; the steps of one run only are marked by its kind.
#include "service/server_runs.h"

#include "foundation/qlf_exception.h"
#include "platform/service_com.h"
#include "service/console_write.h"
#include "service/service_status_report.h"
#include "service/service_stop_gate.h"
#include "service/verimond_server.h"
#include "service/verimond_service_names.h"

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

void WaitStarted(RunKind kind, HRESULT& lastResult)
{
    const ServerWaitLimit limit(kServerStartLimit);
    bool progress = false;
    bool started = false;
    while (!started) {
        if (limit.exceeded()) {
            if (kind == RunKind::Service)
                ReportServiceStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 0, kTimedOutCode);
            ConsoleWrite("\n\nsystem failed to start (startup time exceeded timeout)... init thread suspended\n");
            std::abort();
        }
        if (kind == RunKind::Service)
            ReportServiceStatus(SERVICE_START_PENDING, 0, 3000, 0);
        lastResult = static_cast<HRESULT>(verimondServerCheckProgress(10000, &progress));
        lastResult = static_cast<HRESULT>(verimondServerWaitStarted(3000, &started));
    }
}

void WaitStopped(RunKind kind, HRESULT& lastResult)
{
    const ServerWaitLimit limit(kServerStopLimit);
    bool progress = false;
    bool stopped = false;
    for (;;) {
        if (limit.exceeded()) {
            if (kind == RunKind::Service)
                ReportServiceStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 0, kTimedOutCode);
            else
                ConsoleWrite("\n\nsystem failed to stop (shutdown time exceeded timeout)... init thread suspended\n");
            std::abort();
        }
        if (kind == RunKind::Service)
            ReportServiceStatus(SERVICE_STOP_PENDING, 0, 3000, 0);
        lastResult = static_cast<HRESULT>(verimondServerCheckProgress(10000, &progress));
        lastResult = static_cast<HRESULT>(verimondServerWaitStopped(3000, &stopped));
        if (stopped)
            return;
        if (kind == RunKind::Console)
            ConsoleWrite(".");
    }
}

void WriteServiceText(const char* before, const char* after)
{
    ConsoleWrite(before);
    ConsoleWrite(kVerimondServiceName);
    ConsoleWrite(after);
}

HRESULT RunSequence(RunKind kind, HRESULT& lastResult)
{
    if (kind == RunKind::Console)
        WriteServiceText("running ", ".\n");
    lastResult = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(lastResult)) {
        ConsoleWrite("error from CoInitializeEx encountered\n");
        return lastResult;
    }
    if (verimondServerStart() != 0)
        return E_FAIL;
    if (kind == RunKind::Console)
        ConsoleWrite("starting...");

    WaitStarted(kind, lastResult);
    if (kind == RunKind::Service) {
        ReportServiceStatus(SERVICE_RUNNING, 0, 0, 0);
        WriteServiceText("\tservice [", "] running...\n\n");
    } else {
        ConsoleWrite("system started.\n\n");
    }

    WaitForServiceStop();
    ConsoleWrite("\nsystem shutting down...");
    verimondServerStop();
    WaitStopped(kind, lastResult);

    CoUninitialize();
    if (kind == RunKind::Service) {
        ReportServiceStatus(SERVICE_STOPPED, 0, 0, 0);
        WriteServiceText("\n\t...service [", "] stopped.\n");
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
