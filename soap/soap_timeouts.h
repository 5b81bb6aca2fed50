// The time limits of the SOAP listener and its connections, the clock of the stale-connection
// sweep and the listen address, in one place so that tests can shorten and confine them.
#pragma once

#include <cstdint>
#include <string>

struct SoapTimeouts {
    int acceptSeconds = 600;              // a pending accept; then the sweep is checked
    int listenerReceiveSeconds = 60;      // receive time-out of the listener's context
    int handshakeSeconds = 10;            // one TLS handshake on the listener thread
    int connectionSendSeconds = 300;      // a send on a connection
    int connectionReceiveSeconds = 0;     // a receive on a connection; 0: no limit
    int64_t sweepPeriodSeconds = 600;     // the least time between two stale-connection sweeps
    uint32_t acceptRetryMilliseconds = 1000;  // pause after an accept error that may pass
    uint32_t shutdownPolls = 600;         // a shutdown waits up to this many polls
    uint32_t shutdownPollMilliseconds = 100;
};

// The limits in force; a server reads them when its threads start.
SoapTimeouts CurrentSoapTimeouts();
// For tests: replaces the limits for servers and connections started from now on.
void SetSoapTimeouts(const SoapTimeouts& timeouts);

using SoapClockSource = int64_t (*)();

// Monotonic seconds from the installed source, for the sweep period.
int64_t SoapClockSeconds();
// For tests: installs a clock; null restores the monotonic system clock.
void SetSoapClockSource(SoapClockSource source);

// Every local IPv4 address, "0.0.0.0", unless a test confined the listener to another address.
std::string SoapListenAddress();
// For tests: the address for servers started from now on; null restores every IPv4 address.
void SetSoapListenAddress(const char* address);
