// The service's status record and its reports to the service manager.
#pragma once

#include "platform/service/service.h"

// The handle of the registered control handler; the record's service type becomes
// SERVICE_WIN32_OWN_PROCESS.
void SetServiceStatusHandle(SERVICE_STATUS_HANDLE handle);

// Fills the record and hands it to SetServiceStatus, as one step under one lock: true when the
// report was accepted. Pending states take the next checkpoint and the wait hint; running and
// stopped report checkpoint 0 and no hint. No control is accepted while the start is pending,
// only stop otherwise.
bool ReportServiceStatus(DWORD state, DWORD win32ExitCode, DWORD waitHint, DWORD serviceSpecificExitCode);

// Reports the current state again (for a control other than stop), with both exit codes 0.
bool RepeatServiceStatus(DWORD waitHint);
