/* Preloaded into VerimondServer: the thread that receives the console's control events (the one
 * thread the server starts with a stack of 256 KiB) cannot be started, as when the system has no
 * thread left for it; every other thread starts as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stddef.h>

typedef int (*ThreadStart)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

__attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                          void* (*routine)(void*), void* parameter)
{
    size_t stackSize = 0;
    if (attr != NULL && pthread_attr_getstacksize(attr, &stackSize) == 0 && stackSize == 256 * 1024)
        return EAGAIN;
    static ThreadStart next = NULL;
    if (next == NULL)
        next = (ThreadStart)dlsym(RTLD_NEXT, "pthread_create");
    return next(thread, attr, routine, parameter);
}
