#include "service/service_status_report.h"

#include "foundation/qlf_critical_section.h"

namespace {

qlfCriticalSection statusLock;  // guards everything below
SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS status{};
uint32_t checkpoint = 1;

bool ReportLocked(DWORD state, DWORD win32ExitCode, DWORD waitHint, DWORD serviceSpecificExitCode)
{
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    status.dwWin32ExitCode = win32ExitCode;
    status.dwServiceSpecificExitCode = serviceSpecificExitCode;
    if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
        status.dwCheckPoint = 0;
        status.dwWaitHint = 0;
    } else {
        status.dwCheckPoint = checkpoint++;
        status.dwWaitHint = waitHint;
    }
    return SetServiceStatus(statusHandle, &status) != FALSE;
}

}  // namespace

void SetServiceStatusHandle(SERVICE_STATUS_HANDLE handle)
{
    qlfCriticalSectionLock guard(statusLock);
    statusHandle = handle;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
}

bool ReportServiceStatus(DWORD state, DWORD win32ExitCode, DWORD waitHint, DWORD serviceSpecificExitCode)
{
    qlfCriticalSectionLock guard(statusLock);
    return ReportLocked(state, win32ExitCode, waitHint, serviceSpecificExitCode);
}

bool RepeatServiceStatus(DWORD waitHint)
{
    qlfCriticalSectionLock guard(statusLock);
    return ReportLocked(status.dwCurrentState, 0, waitHint, 0);
}
