/* An IMV built as many are, with every name exported: each copy of it has a global and a helper of
 * the same names, and works only while it sees its own. */
#include <stddef.h>

#include "engine/tnc_ifimv.h"

TNC_IMVID exportedNamesImvId = 0;

int ExportedNamesInitializedBefore(void)
{
    return exportedNamesImvId != 0;
}

TNC_IMV_API TNC_Result TNC_IMV_Initialize(TNC_IMVID imvID, TNC_Version minVersion, TNC_Version maxVersion,
                                          TNC_Version* pOutActualVersion)
{
    (void)minVersion;
    (void)maxVersion;
    /* A copy initialised once already is not a fresh copy. */
    if (ExportedNamesInitializedBefore())
        return TNC_RESULT_FATAL;
    exportedNamesImvId = imvID;
    if (pOutActualVersion != NULL)
        *pOutActualVersion = TNC_IFIMV_VERSION_1;
    return TNC_RESULT_SUCCESS;
}

TNC_IMV_API TNC_Result TNC_IMV_ProvideBindFunction(TNC_IMVID imvID, TNC_TNCS_BindFunctionPointer bindFunction)
{
    (void)imvID;
    (void)bindFunction;
    return TNC_RESULT_SUCCESS;
}
