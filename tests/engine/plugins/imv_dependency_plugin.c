/* The plug-in of the IMV's library: it calls back into that library, which it is not linked to. */
#include "tests/engine/plugins/imv_dependency.h"

IMV_DEPENDENCY_API int ImvDependencyPluginAnswer(void)
{
    return ImvDependencyVersion();
}
