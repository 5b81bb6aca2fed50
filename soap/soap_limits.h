// The time limits and bounds of the SOAP listener and its connections, the clock of the
// stale-connection sweep and the listen address, in one place so that tests can shorten and
// confine them.
#pragma once

#include <cstdint>
#include <string>

struct SoapLimits {
    int acceptSeconds = 600;              // a pending accept; then the sweep is checked
    int listenerReceiveSeconds = 60;      // receive time-out of the listener's context
    int handshakeSeconds = 10;            // one TLS handshake, on the connection's thread
    int connectionSendSeconds = 300;      // a send on a connection
    int connectionReceiveSeconds = 60;    // a receive on a connection, the idle time between requests too
    int requestSeconds = 300;             // reading one request, from the wait for it to its end
    uint32_t connectionThreads = 1000;    // connection threads of one server; more are closed at once
    uint64_t requestBytes = 96u << 20;    // one request with its HTTP head, after inflating
    uint32_t elementAttributes = 256;     // attributes of one XML element
    int unprovenSeconds = 10;             // from the accept until a request must have passed the client check
    uint32_t headBytes = 64u << 10;       // the header lines of one request together
    uint64_t requestMemoryBytes = 256u << 20;  // what the requests being read and served may hold together
    uint32_t unprovenConnections = 64;    // threads of connections on which no request has passed the client check
    uint32_t unprovenPerAddress = 8;      // of those, from one address
    int lingerSeconds = 30;               // draining what a client still sends after an early answer
    int lingerStallSeconds = 5;           // that drain, without data
    uint32_t refusalsBeforeDelay = 3;     // refusals in a row from one address answered at once
    uint32_t refusalDelayMaxMilliseconds = 1000;
    int refusalLogSeconds = 60;           // repeated refusal lines of one address fold into one per interval
    int64_t sweepPeriodSeconds = 600;     // the least time between two stale-connection sweeps
    uint32_t listenerRetryFirstMilliseconds = 1000;  // the first wait before a failed listener tries again
    uint32_t listenerRetryLongestMilliseconds = 30000;  // each further one doubles, up to this
    uint32_t acceptRetryMilliseconds = 1000;  // pause after an accept error that may pass
    uint32_t shutdownPolls = 600;         // a shutdown waits up to this many polls
    uint32_t shutdownPollMilliseconds = 100;
};

// The limits in force; a server reads them when its threads start.
SoapLimits CurrentSoapLimits();
// For tests: replaces the limits for servers and connections started from now on.
void SetSoapLimits(const SoapLimits& limits);

using SoapClockSource = int64_t (*)();

// Monotonic seconds from the installed source, for the sweep period.
int64_t SoapClockSeconds();
// For tests: installs a clock; null restores the monotonic system clock.
void SetSoapClockSource(SoapClockSource source);

// Every local IPv4 address, "0.0.0.0", unless a test confined the listener to another address.
std::string SoapListenAddress();
// For tests: the address for servers started from now on; null restores every IPv4 address.
void SetSoapListenAddress(const char* address);
