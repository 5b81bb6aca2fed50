#include "engine/tnc_connection.h"

#include "engine/engine_clock.h"

CTncConnection::CTncConnection(uint32_t connectionId, uint32_t state)
    : connectionId(connectionId), state(state), creationTime(EngineTime())
{
}

bool CTncConnection::MarkToldDelete(uint32_t entry)
{
    if (toldDelete.size() < imvs.getSize())
        toldDelete.resize(imvs.getSize(), false);
    if (entry >= toldDelete.size() || toldDelete[entry])
        return false;
    toldDelete[entry] = true;
    return true;
}
