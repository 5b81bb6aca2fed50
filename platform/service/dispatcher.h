// The Win32 service control dispatcher over systemd. The service runs as the process systemd
// starts with a notification socket (Type=notify): its status reports go out through sd_notify,
// SIGTERM is its stop control and SIGHUP an interrogation.
#pragma once

#include "platform/service/status.h"

using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

struct SERVICE_TABLE_ENTRYA {
    const char* lpServiceName;
    LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

// Runs the first entry's service main on a thread of its own and delivers the controls to its
// handler on the calling thread until the service main has returned: TRUE then. FALSE with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the process has no notification socket
// (NOTIFY_SOCKET), that is when systemd did not start it as a service. The control signals must
// be blocked (BlockControlSignals). A stop that arrives while the service accepts no stop is
// held until it does; a service that has reported stopped gets no further control.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable);

// From the service main of a running dispatcher, with the entry's name: null otherwise.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* serviceName, LPHANDLER_FUNCTION handler);

// Hands the report to systemd; FALSE when it could not be sent.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status);
// The reason that the service's stopped report with an error gives in its status text (a start
// that was refused says why).
void SetServiceStopReason(const std::string& reason);

// The exit status the process should end with after the dispatcher returned: that of the last
// stopped report (ServiceExitStatus), 0 when none was made.
int ServiceProcessExitStatus();
