#include "service/console_write.h"

#include "platform/service/service.h"
#include "service/verimond_service_names.h"

#include <atomic>
#include <cstring>

namespace {

// Set by main before the run; read by the run and the control handler's thread.
std::atomic<HANDLE> savedConsole{nullptr};

}  // namespace

void SaveConsoleHandle(HANDLE console)
{
    savedConsole.store(console);
}

bool ConsoleWrite(const char* text)
{
    const HANDLE console = savedConsole.load();
    if (console == nullptr)
        return false;
    DWORD written = 0;
    return WriteConsoleA(console, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr) != FALSE;
}

void ConsoleWriteWithServiceName(const char* before, const char* after)
{
    ConsoleWrite(before);
    ConsoleWrite(kVerimondServiceName);
    ConsoleWrite(after);
}
