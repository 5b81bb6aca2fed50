// The engine singleton and the counted access to it.
//
// engineSingletonLock guards engineSingleton alone and is held only to read it with an AddRef or
// to install or clear it; no other lock and no IMV is entered under it. engineLifecycleLock
// serialises starting, reloading and stopping the engine over their whole run; acquiring the
// engine never waits for it.
#pragma once

#include "engine/verimond_server_engine.h"
#include "foundation/qlf_critical_section.h"
#include "foundation/qlf_ref_ptr.h"

extern qlfCriticalSection engineSingletonLock;
extern qlfCriticalSection engineLifecycleLock;
// Null while no engine exists.
extern qlfRefPtr<CVerimondServerEngine> engineSingleton;

// Replaces the holder's reference by a new counted reference to the engine, or by null; true
// when an engine was obtained.
bool AcquireEngine(qlfRefPtr<CVerimondServerEngine>& engine);
