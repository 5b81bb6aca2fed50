#include "engine/engine_clock.h"

#include <atomic>
#include <ctime>

namespace {

int64_t SystemTime()
{
    return static_cast<int64_t>(std::time(nullptr));
}

std::atomic<EngineTimeSource> timeSource{SystemTime};

}  // namespace

int64_t EngineTime()
{
    return timeSource.load()();
}

void SetEngineTimeSource(EngineTimeSource source)
{
    timeSource.store(source != nullptr ? source : SystemTime);
}
