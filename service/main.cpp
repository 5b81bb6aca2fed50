// VerimondServer: one switch after "-" or "/" (any case) chooses the console run ("debug"),
// installing ("service") or removing ("unregservice") the service; anything else hands the
// program to the service dispatcher.
#include "platform/module_path.h"
#include "platform/service/service.h"
#include "platform/string_compare.h"
#include "service/console_write.h"
#include "service/control_handlers.h"
#include "service/server_runs.h"
#include "service/service_install.h"
#include "service/service_main.h"
#include "service/verimond_service_names.h"


#include <cstdio>

namespace {

// Without its control handler the run could not be stopped (the control signals are blocked in
// every thread), so it does not start: the exit status of a failed start.
int RunInConsole()
{
    SaveConsoleHandle(GetStdHandle(STD_OUTPUT_HANDLE));
    if (SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE) == FALSE) {
        ConsoleWrite("error from SetConsoleCtrlHandler encountered: no thread for Ctrl+C and the stop signals could "
                     "be started\n");
        return E_FAIL;
    }
    const HRESULT hr = QorRunConsole();
    SetConsoleCtrlHandler(ConsoleCtrlHandler, FALSE);
    return hr;
}

// The path given after the switch, else the program's own file: the unit must name the
// program absolutely, whatever the command line looked like.
int Install(int argc, char** argv)
{
    std::printf("Registering service...\n");
    char ownPath[4096];
    const DWORD length = GetModuleFileNameA(nullptr, ownPath, sizeof ownPath);
    const char* path = argc >= 3 ? argv[2] : (length != 0 && length < sizeof ownPath ? ownPath : argv[0]);
    return InstallVerimondService(path, kVerimondServiceName, kVerimondServiceName, kVerimondServiceDescription) ? 0
                                                                                                               : 1;
}

int Remove()
{
    std::printf("Unregistering service...\n");
    return RemoveVerimondService(kVerimondServiceName) ? 0 : -1;
}

int Dispatch()
{
    const SERVICE_TABLE_ENTRYA kTable[] = {{kVerimondServiceName, VerimondServiceMain}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherA(kTable) == FALSE)
        return 1;
    return ServiceProcessExitStatus();
}

}  // namespace

int main(int argc, char** argv)
{
    BlockControlSignals();
    if (argc > 1 && (argv[1][0] == '-' || argv[1][0] == '/')) {
        const char* option = argv[1] + 1;
        if (StrCmpICA(option, "debug") == 0)
            return RunInConsole();
        if (StrCmpICA(option, "service") == 0)
            return Install(argc, argv);
        if (StrCmpICA(option, "unregservice") == 0)
            return Remove();
    }
    return Dispatch();
}
