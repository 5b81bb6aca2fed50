#include "service/control_handlers.h"

#include "platform/service/service.h"
#include "service/console_write.h"
#include "service/service_status_report.h"
#include "service/service_stop_gate.h"

void VerimondServiceCtrlHandler(DWORD control)
{
    if (control != SERVICE_CONTROL_STOP) {
        RepeatServiceStatus(3000);
        return;
    }
    ReportServiceStatus(SERVICE_STOP_PENDING, 0, 3000, 0);
    ConsoleWriteWithServiceName("\tgot service control stop... stopping service [", "].\n");
    SignalServiceStop();
}

BOOL ConsoleCtrlHandler(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        ConsoleWriteWithServiceName("\tgot termination event ...stopping service [", "].\n");
        SignalServiceStop();
        return TRUE;
    default:
        return FALSE;
    }
}
