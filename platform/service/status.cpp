#include "platform/service/status.h"

#include <cstdio>

namespace {

std::string StoppedText(const SERVICE_STATUS& status)
{
    if (status.dwWin32ExitCode == 0)
        return "Stopped";
    char text[96];
    if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
        std::snprintf(text, sizeof text, "Stopped with service-specific error 0x%x",
                      static_cast<unsigned>(status.dwServiceSpecificExitCode));
    else
        std::snprintf(text, sizeof text, "Stopped with error %u", static_cast<unsigned>(status.dwWin32ExitCode));
    return text;
}

std::string PendingText(const std::string& state, const SERVICE_STATUS& status)
{
    std::string message = "STATUS=" + state + " (checkpoint " + std::to_string(status.dwCheckPoint) + ")";
    if (status.dwWaitHint != 0)
        message += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<unsigned long long>(status.dwWaitHint) * 1000);
    return message;
}

}  // namespace

std::string ServiceStatusNotification(const SERVICE_STATUS& status, const std::string& stopReason)
{
    switch (status.dwCurrentState) {
    case SERVICE_START_PENDING:
        return PendingText("Starting", status);
    case SERVICE_STOP_PENDING:
        return "STOPPING=1\n" + PendingText("Stopping", status);
    case SERVICE_RUNNING:
        return "READY=1\nSTATUS=Running";
    case SERVICE_STOPPED:
        if (status.dwWin32ExitCode != 0 && !stopReason.empty())
            return "STATUS=" + StoppedText(status) + ": " + stopReason;
        return "STATUS=" + StoppedText(status);
    default:
        return PendingText("State " + std::to_string(status.dwCurrentState), status);
    }
}

int ServiceExitStatus(const SERVICE_STATUS& status)
{
    if (status.dwWin32ExitCode == 0)
        return 0;
    const DWORD code = status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR ? status.dwServiceSpecificExitCode
                                                                              : status.dwWin32ExitCode;
    const int low = static_cast<int>(code & 0xFF);
    return low != 0 ? low : 1;
}
