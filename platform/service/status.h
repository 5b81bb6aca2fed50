// Win32 service status records and how they reach systemd: each report becomes one sd_notify
// message, and the last stopped report gives the process's exit status.
#pragma once

#include "platform/win_errors.h"
#include "platform/win_types.h"

#include <string>

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;

constexpr DWORD SERVICE_ACCEPT_STOP = 1;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;

// The sd_notify message for a report: STATUS= always; READY=1 for running; STOPPING=1 for stop
// pending; EXTEND_TIMEOUT_USEC= from the wait hint of a pending state. A stopped report with an
// error ends its status text with ": " and the reason, when one is given.
std::string ServiceStatusNotification(const SERVICE_STATUS& status, const std::string& stopReason = {});

// The exit status of a process whose last report was status (a stopped one): 0 without an
// error; otherwise the low 8 bits of the service-specific code (for
// ERROR_SERVICE_SPECIFIC_ERROR) or of the Win32 code, and 1 when those bits are 0.
int ServiceExitStatus(const SERVICE_STATUS& status);
