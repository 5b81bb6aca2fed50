// The signals that stand in for the service and console controls (SIGINT, SIGQUIT, SIGHUP,
// SIGTERM). They are blocked in every thread and taken synchronously on one thread with sigwait,
// so no handler code ever runs in signal context.
#pragma once

#include <pthread.h>

#include <csignal>
#include <cstddef>

// Sent to a waiting thread to wake it without a control.
constexpr int kControlWakeSignal = SIGUSR1;

// Blocks the control signals and the wake signal in the calling thread, and so in every thread it
// starts afterwards; ignores SIGPIPE. Called first thing in main.
void BlockControlSignals();

// Waits for one of the blocked signals and returns its number.
int WaitControlSignal();

// Wakes thread from WaitControlSignal (it returns kControlWakeSignal); a wake sent before the wait
// stays pending until then.
void WakeControlSignalWait(pthread_t thread);

// Starts a joinable thread that runs routine(parameter) with the given stack size rather than
// one derived from the process's stack limit; false when it cannot be started.
bool StartControlThread(pthread_t& thread, size_t stackSize, void* (*routine)(void*), void* parameter);
