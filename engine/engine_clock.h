// Calendar time in seconds for the ages of connections; tests replace the source.
#pragma once

#include <cstdint>

using EngineTimeSource = int64_t (*)();

// The current calendar time in seconds from the installed source.
int64_t EngineTime();

// Installs a source of the current time; null restores the system clock.
void SetEngineTimeSource(EngineTimeSource source);
