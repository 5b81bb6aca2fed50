/* An IMV whose library loads a plug-in: TNC_IMV_Initialize fails when that plug-in cannot load. */
#include <stddef.h>

#include "engine/tnc_ifimv.h"
#include "tests/engine/plugins/imv_dependency.h"

/* Succeeds only when the linked library can load its own plug-in and that plug-in answers with the
   library's version. Otherwise the engine gets TNC_RESULT_FATAL. */
TNC_IMV_API TNC_Result TNC_IMV_Initialize(TNC_IMVID imvID, TNC_Version minVersion, TNC_Version maxVersion,
                                          TNC_Version* pOutActualVersion)
{
    (void)imvID;
    (void)minVersion;
    (void)maxVersion;
    /* The version is written only when the caller gave somewhere to put it. */
    if (pOutActualVersion != NULL)
        *pOutActualVersion = TNC_IFIMV_VERSION_1;
    return ImvDependencyLoadPlugin(IMV_DEPENDENCY_PLUGIN_PATH) ? TNC_RESULT_SUCCESS : TNC_RESULT_FATAL;
}

TNC_IMV_API TNC_Result TNC_IMV_ProvideBindFunction(TNC_IMVID imvID, TNC_TNCS_BindFunctionPointer bindFunction)
{
    (void)imvID;
    (void)bindFunction;
    /* The bind function is ignored, since this IMV never calls back into the server. */
    return TNC_RESULT_SUCCESS;
}
