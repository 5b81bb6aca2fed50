#include "platform/service/signals.h"

#include <csignal>
#include <initializer_list>

namespace {

sigset_t ControlSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, kControlWakeSignal})
        sigaddset(&set, signal);
    return set;
}

}  // namespace

void BlockControlSignals()
{
    const sigset_t set = ControlSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int WaitControlSignal()
{
    const sigset_t set = ControlSignalSet();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    return signal;
}

void WakeControlSignalWait(pthread_t thread)
{
    pthread_kill(thread, kControlWakeSignal);
}

bool StartControlThread(pthread_t& thread, size_t stackSize, void* (*routine)(void*), void* parameter)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setstacksize(&attr, stackSize);
    const bool started = pthread_create(&thread, &attr, routine, parameter) == 0;
    pthread_attr_destroy(&attr);
    return started;
}
