#include "engine/tnc_connection.h"

#include "engine/engine_clock.h"

CTncConnection::CTncConnection(uint32_t connectionId, uint32_t state)
    : connectionId(connectionId), state(state), creationTime(EngineTime())
{
}
