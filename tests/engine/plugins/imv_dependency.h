/* The library that the dependency IMV links, and the plug-in that library loads. */
#pragma once

#define IMV_DEPENDENCY_API __attribute__((visibility("default")))
#define IMV_DEPENDENCY_VERSION 7

/* The library's version; the plug-in calls it back. */
IMV_DEPENDENCY_API int ImvDependencyVersion(void);
/* Loads the plug-in at path and asks it for the library's version: 1 when that worked. */
IMV_DEPENDENCY_API int ImvDependencyLoadPlugin(const char* path);
/* The plug-in's one function. */
IMV_DEPENDENCY_API int ImvDependencyPluginAnswer(void);
