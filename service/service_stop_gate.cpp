#include "service/service_stop_gate.h"

#include "foundation/qlf_gate.h"

namespace {

// An exception from its creation ends the program before main.
qlfGate stopGate;

}  // namespace

BOOL SignalServiceStop()
{
    return stopGate.set();
}

void WaitForServiceStop()
{
    stopGate.wait();
}
