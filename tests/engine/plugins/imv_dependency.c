/* A library that an IMV links and that loads a plug-in of its own, as a crypto or utility library
 * of an IMV family does. The plug-in is not linked to it: it finds ImvDependencyVersion in the
 * global scope, so it loads only when this library's symbols are visible to what it loads. */
#include <dlfcn.h>
#include <stdio.h>

#include "tests/engine/plugins/imv_dependency.h"

IMV_DEPENDENCY_API int ImvDependencyVersion(void)
{
    return IMV_DEPENDENCY_VERSION;
}

IMV_DEPENDENCY_API int ImvDependencyLoadPlugin(const char* path)
{
    void* plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (plugin == NULL) {
        fprintf(stderr, "imv dependency: %s\n", dlerror());
        return 0;
    }
    int (*answer)(void) = (int (*)(void))dlsym(plugin, "ImvDependencyPluginAnswer");
    const int working = answer != NULL && answer() == IMV_DEPENDENCY_VERSION;
    dlclose(plugin);
    return working;
}
