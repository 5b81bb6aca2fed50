// The stale-connection sweep on a thread of its own, so that the IMVs' notifications for the
// connections it drops never hold up the listener's accepting.
#pragma once

#include "platform/win_types.h"

class StaleSweeper {
public:
    // Starts the sweep thread; without one, a requested sweep runs on the caller's thread.
    StaleSweeper();
    // Ends the thread once the sweep in progress, if any, has returned.
    ~StaleSweeper();
    StaleSweeper(const StaleSweeper&) = delete;
    StaleSweeper& operator=(const StaleSweeper&) = delete;

    // Starts a sweep, or one more after the sweep in progress; returns at once.
    void Request();

private:
    static DWORD ThreadEntry(void* self);

    HANDLE due = nullptr;   // auto-reset: a sweep was requested
    HANDLE quit = nullptr;  // manual-reset: the thread ends
    HANDLE thread = nullptr;
};
