#include "engine/oxa_imv.h"

// Only an engine destroyed without Shutdown leaves an IMV initialised (at program exit).
COxaImv::~COxaImv()
{
    if (info.nImvState == kImvStateInitialized && pfnTerminate != nullptr)
        pfnTerminate(info.nImvID);
    Unload();
}
