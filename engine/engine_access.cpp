#include "engine/engine_access.h"

// Constant-initialised before any constructor runs; the holder is destroyed before the locks.
constinit qlfCriticalSection engineSingletonLock;
constinit qlfCriticalSection engineLifecycleLock;
constinit qlfRefPtr<CVerimondServerEngine> engineSingleton;

bool AcquireEngine(qlfRefPtr<CVerimondServerEngine>& engine)
{
    qlfRefPtr<CVerimondServerEngine> acquired;
    {
        qlfCriticalSectionLock lock(engineSingletonLock);
        acquired = engineSingleton;
    }
    engine = std::move(acquired);
    return static_cast<bool>(engine);
}
