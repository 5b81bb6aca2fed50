// Waiting for a condition with a bound, for tests that watch another thread's or process's work.
// The bound only keeps a broken run from hanging: the wait ends as soon as the condition holds,
// however slow a loaded machine is.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls every 20 ms until the condition holds (true) or the limit has passed (false).
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
