#include "soap/soap_timeouts.h"

#include "foundation/qlf_critical_section.h"

#include <atomic>
#include <chrono>

namespace {

constinit qlfCriticalSection timeoutsLock;
constexpr const char* kAllIpv4Addresses = "0.0.0.0";

SoapTimeouts timeoutsInForce;
std::string listenAddress = kAllIpv4Addresses;  // guarded by timeoutsLock
std::atomic<SoapClockSource> clockSource{nullptr};

}  // namespace

SoapTimeouts CurrentSoapTimeouts()
{
    qlfCriticalSectionLock guard(timeoutsLock);
    return timeoutsInForce;
}

void SetSoapTimeouts(const SoapTimeouts& timeouts)
{
    qlfCriticalSectionLock guard(timeoutsLock);
    timeoutsInForce = timeouts;
}

int64_t SoapClockSeconds()
{
    if (const SoapClockSource source = clockSource.load())
        return source();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

void SetSoapClockSource(SoapClockSource source)
{
    clockSource.store(source);
}

std::string SoapListenAddress()
{
    qlfCriticalSectionLock guard(timeoutsLock);
    return listenAddress;
}

void SetSoapListenAddress(const char* address)
{
    qlfCriticalSectionLock guard(timeoutsLock);
    listenAddress = address != nullptr ? address : kAllIpv4Addresses;
}
