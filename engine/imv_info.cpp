/*
 * Fills one IMV description from another by assigning its seven fields one by one.
 */
#include "engine/imv_info.h"

void CImvInfo::CopyFrom(const CImvInfo& source)
{
    nImvState = source.nImvState;
    nImvID = source.nImvID;
    sImvName = source.sImvName;
    sImvPath = source.sImvPath;
    sImvDescription = source.sImvDescription;
    nImvFlags = source.nImvFlags;
    aImvMessageTypes = source.aImvMessageTypes;
}
