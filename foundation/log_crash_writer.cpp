#include "foundation/log_crash_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iterator>

#include "foundation/held_log_lines.h"
#include "foundation/server_log_internal.h"

namespace {

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
struct sigaction previousActions[std::size(FatalSignals)];

std::atomic<int> targetFile{-1};
std::atomic<bool> targetOff{false};
std::atomic<bool> linesWritten{false};

void WriteHeldLines()
{
    // Once, whichever thread crashes first.
    if (linesWritten.exchange(true))
        return;
    int file = targetFile.load();
    const bool opened = file < 0 && !targetOff.load();
    if (opened)
        file = open(LogFileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (file < 0)
        return;
    WriteEveryHeldLine(file);
    if (opened)
        close(file);
}

// Only async-signal-safe calls.
void WriteHeldLinesThenGoOn(int signal, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    WriteHeldLines();
    for (size_t index = 0; index < std::size(FatalSignals); ++index) {
        if (FatalSignals[index] == signal)
            sigaction(signal, &previousActions[index], nullptr);
    }
    errno = savedErrno;
    // A fault comes again when the handler returns, now under the previous handler; a signal
    // that was sent (abort, kill) is sent once more.
    if (info == nullptr || info->si_code <= 0)
        raise(signal);
}

}  // namespace

void InstallLogCrashWriter()
{
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = WriteHeldLinesThenGoOn;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (size_t index = 0; index < std::size(FatalSignals); ++index)
            sigaction(FatalSignals[index], &action, &previousActions[index]);
        return true;
    }();
    static_cast<void>(installed);
}

void SetLogCrashTarget(int file, bool loggingOff)
{
    targetOff.store(loggingOff);
    targetFile.store(file);
}
