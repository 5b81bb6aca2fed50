// The start and stop sequence of the server's three pieces (engine, SOAP server, registry
// watcher) and the probes on which the runs wait for them.
#pragma once

#include <chrono>
#include <cstdint>

// Takes the store's server lock, then starts the engine, the SOAP server and the registry watcher,
// each only after the one before succeeded: 0, or TNC_RESULT_FATAL (10) after the pieces that had
// started were stopped again (see StopWhatStarted). A store that another server holds gets
// TNC_RESULT_FATAL with nothing started and nothing written.
uint32_t verimondServerStart();

// Asks the watcher, the SOAP server and the engine to stop, in this order, then sleeps 200 ms.
// The engine has terminated its IMVs when this returns; the threads are only asked to end.
// Always 0.
uint32_t verimondServerStop();

// Progress and start probes: 10 for a null flag; otherwise the flag is set and the result is 0.
// The time-outs are not used.
uint32_t verimondServerCheckProgress(uint32_t timeoutMs, bool* progress);
uint32_t verimondServerWaitStarted(uint32_t timeoutMs, bool* started);

// Stop probe: 10 for a null flag. When the watcher and then the SOAP server have ended (their
// running checks delete and release them), closes the log, releases the store's server lock and
// sets the flag; otherwise sleeps
// 200 ms. 0.
uint32_t verimondServerWaitStopped(uint32_t timeoutMs, bool* stopped);

// The limit of a run's start wait and of every stop wait.
constexpr std::chrono::seconds kServerStartLimit{100};
constexpr std::chrono::seconds kServerStopLimit{30};

// Measures a start or stop wait against its limit on the monotonic clock.
class ServerWaitLimit {
public:
    explicit ServerWaitLimit(std::chrono::seconds limit) : limit(limit), begun(std::chrono::steady_clock::now()) {}
    bool exceeded() const { return std::chrono::steady_clock::now() - begun >= limit; }

private:
    const std::chrono::seconds limit;
    const std::chrono::steady_clock::time_point begun;
};

// For a run that ends without its normal stop: verimondServerStop, then the stop probe until the
// pieces have ended or the stop limit has passed; false then. Nothing is written.
bool StopWhatStarted();
