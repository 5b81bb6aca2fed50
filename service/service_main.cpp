#include "service/service_main.h"

#include "foundation/qlf_exception.h"
#include "platform/module_path.h"
#include "platform/service/service.h"
#include "service/console_write.h"
#include "service/control_handlers.h"
#include "service/server_runs.h"
#include "service/service_status_report.h"
#include "service/verimond_service_names.h"

#include <cstring>

namespace {

// The folder of the program's file, with its trailing separator. A path that does not fit the
// buffer counts as not retrieved.
void EnterProgramFolder()
{
    const HMODULE module = GetModuleHandleA(nullptr);
    if (module == nullptr)
        QLF_THROW_RUN_TIME("Unable to retrieve module handle.");
    char path[512];
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        QLF_THROW_RUN_TIME("Unable to retrieve module path.");
    char* separator = std::strrchr(path, '/');
    if (separator != nullptr)
        separator[1] = '\0';
    else
        path[0] = '\0';
    SetCurrentDirectoryA(path);
    ConsoleWrite("\t...executing in path [");
    ConsoleWrite(path);
    ConsoleWrite("].\n");
}

}  // namespace

void VerimondServiceMain(DWORD argc, char** argv)
{
    static_cast<void>(argc);
    static_cast<void>(argv);
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    HRESULT hr = S_OK;
    // No core file: it would hold the shared secrets, the certificate password and the keys.
    ForbidProcessDumps();
    try {
        EnterProgramFolder();
        statusHandle = RegisterServiceCtrlHandlerA(kVerimondServiceName, VerimondServiceCtrlHandler);
        if (statusHandle == nullptr)
            QLF_THROW_RUN_TIME("could not register service control handler");
        SetServiceStatusHandle(statusHandle);
        ReportServiceStatus(SERVICE_START_PENDING, 0, 100, 0);
        hr = RunVerimondService();
        if (hr != S_OK)
            QLF_THROW_RUN_TIME("could not start service");
    } catch (qlfException& exception) {
        QLF_HANDLE_EXCEPTION(exception);
    }
    if (statusHandle != nullptr)
        ReportServiceStatus(SERVICE_STOPPED, hr != S_OK ? ERROR_SERVICE_SPECIFIC_ERROR : 0, 0,
                            static_cast<DWORD>(hr) & 0x7fffffffu);
}
