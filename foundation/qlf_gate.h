// A gate: an event that is set once and stays set, on which threads wait without a time limit.
#pragma once

#include "platform/win_types.h"

class qlfGate {
public:
    // Throws qlfUnavailableResourceException "failed to create a gate/event" when the event
    // cannot be created.
    qlfGate();
    ~qlfGate();
    qlfGate(const qlfGate&) = delete;
    qlfGate& operator=(const qlfGate&) = delete;

    BOOL set();
    void wait();

private:
    HANDLE event;
};
