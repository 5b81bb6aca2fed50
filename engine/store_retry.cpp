#include "engine/store_retry.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace {

constexpr auto kRetryEvery = std::chrono::seconds(1);

}  // namespace

StoreRetry::StoreRetry(bool (*attempt)()) : attempt(attempt) {}

bool StoreRetry::Schedule()
{
    std::lock_guard<std::mutex> guard(lock);
    scheduled = true;
    if (running)
        return true;
    try {
        // Detached: the object lives as long as the process, and the thread may still wait at exit.
        std::thread(&StoreRetry::Run, this).detach();
    } catch (const std::system_error&) {
        scheduled = false;
        return false;
    }
    running = true;
    return true;
}

void StoreRetry::Cancel()
{
    std::lock_guard<std::mutex> guard(lock);
    scheduled = false;
    wake.notify_all();
}

void StoreRetry::Run()
{
    std::unique_lock<std::mutex> guard(lock);
    while (scheduled) {
        if (wake.wait_for(guard, kRetryEvery, [this] { return !scheduled; }))
            break;
        guard.unlock();
        const bool done = attempt();
        guard.lock();
        if (done)
            scheduled = false;
    }
    running = false;
}
