// Starting, reloading and stopping the engine singleton, for the service host and the registry
// watcher, and the stale-connection sweep for the SOAP listener. The three lifecycle operations
// run one at a time under engineLifecycleLock.
//
// At exit, after a start or reload that loaded IMVs, the engine is stopped ahead of the IMVs'
// static destructors and of the singleton's holder, so TNC_IMV_Terminate never runs into a
// plug-in that is being torn down. The service host still stops the engine itself.
#pragma once

#include <cstdint>

// Builds and installs the engine when none exists, then initialises it: its result, or
// TNC_RESULT_FATAL when the engine cannot be built.
uint32_t StartEngine();
// Shuts the engine down and initialises it again on the same object (building one when none
// exists): as StartEngine.
uint32_t ReloadEngine();
// Shuts the engine down and clears the singleton; the engine goes with the last reference to it.
// Always 0.
uint32_t StopEngine();
// Removes the stale connections of the current engine: TNC_RESULT_FATAL when none exists.
uint32_t SweepStaleConnections();
