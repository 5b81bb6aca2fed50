// Work of the engine on the registry store that failed (the store was busy or could not be read),
// done again every second on a thread of its own until it succeeds or is cancelled.
#pragma once

#include <condition_variable>
#include <mutex>

class StoreRetry {
public:
    // attempt returns true when the work is done (or no longer wanted). It runs with no lock of
    // this object held.
    explicit StoreRetry(bool (*attempt)());
    StoreRetry(const StoreRetry&) = delete;
    StoreRetry& operator=(const StoreRetry&) = delete;

    // Starts the attempts unless they run; false when no thread could be started for them.
    bool Schedule();
    // Ends the attempts after the one in progress.
    void Cancel();

private:
    void Run();

    bool (*const attempt)();
    std::mutex lock;
    std::condition_variable wake;
    bool scheduled = false;
    bool running = false;
};
