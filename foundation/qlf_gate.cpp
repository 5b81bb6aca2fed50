#include "foundation/qlf_gate.h"

#include "foundation/qlf_exception.h"
#include "platform/event.h"

qlfGate::qlfGate() : event(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    if (event == nullptr)
        QLF_THROW_UNAVAILABLE_RESOURCE("failed to create a gate/event");
}

qlfGate::~qlfGate()
{
    CloseHandle(event);
}

BOOL qlfGate::set()
{
    return SetEvent(event);
}

void qlfGate::wait()
{
    WaitForSingleObject(event, INFINITE);
}
