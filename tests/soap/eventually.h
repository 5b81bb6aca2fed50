// Waiting for a condition with a bound, for tests that watch another thread's work.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls every 20 ms until the condition holds or the bound has passed; the condition's result.
inline bool Eventually(const std::function<bool()>& condition, int seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
