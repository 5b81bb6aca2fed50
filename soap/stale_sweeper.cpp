#include "soap/stale_sweeper.h"

#include "engine/engine_lifecycle.h"
#include "platform/event.h"
#include "platform/thread.h"

#include <initializer_list>

StaleSweeper::StaleSweeper()
    : due(CreateEventA(nullptr, FALSE, FALSE, nullptr)), quit(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    if (due != nullptr && quit != nullptr)
        thread = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
}

StaleSweeper::~StaleSweeper()
{
    if (thread != nullptr) {
        SetEvent(quit);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    for (HANDLE event : {due, quit}) {
        if (event != nullptr)
            CloseHandle(event);
    }
}

void StaleSweeper::Request()
{
    if (thread == nullptr)
        SweepStaleConnections();
    else
        SetEvent(due);
}

DWORD StaleSweeper::ThreadEntry(void* self)
{
    auto* sweeper = static_cast<StaleSweeper*>(self);
    const HANDLE events[] = {sweeper->quit, sweeper->due};
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
        SweepStaleConnections();
    return 0;
}
