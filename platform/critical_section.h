// Win32 critical sections: re-entrant for the owning thread, one leave per entry.
#pragma once

#include "platform/win_types.h"

#include <pthread.h>

// Constant-initialised, so a static critical section is usable before any constructor runs.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

inline void InitializeCriticalSection(CRITICAL_SECTION* section)
{
    *section = CRITICAL_SECTION{};
}

inline void EnterCriticalSection(CRITICAL_SECTION* section)
{
    pthread_mutex_lock(&section->mutex);
}

inline BOOL TryEnterCriticalSection(CRITICAL_SECTION* section)
{
    return pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

inline void LeaveCriticalSection(CRITICAL_SECTION* section)
{
    pthread_mutex_unlock(&section->mutex);
}

inline void DeleteCriticalSection(CRITICAL_SECTION* section)
{
    pthread_mutex_destroy(&section->mutex);
}
