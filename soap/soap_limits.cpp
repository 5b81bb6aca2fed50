/*
 * The limits and the listen address are copied in and out under one critical section, so each
 * reader gets a consistent snapshot, while the test clock is an atomic function pointer read
 * without the lock.
 */
#include "soap/soap_limits.h"

#include "foundation/qlf_critical_section.h"

#include <atomic>
#include <chrono>

namespace {

constinit qlfCriticalSection limitsLock;
constexpr const char* kAllIpv4Addresses = "0.0.0.0";

SoapLimits limitsInForce;
std::string listenAddress = kAllIpv4Addresses;  // guarded by limitsLock
std::atomic<SoapClockSource> clockSource{nullptr};

}  // namespace

SoapLimits CurrentSoapLimits()
{
    qlfCriticalSectionLock guard(limitsLock);
    return limitsInForce;
}

void SetSoapLimits(const SoapLimits& limits)
{
    qlfCriticalSectionLock guard(limitsLock);
    limitsInForce = limits;
}

int64_t SoapClockSeconds()
{
    // With no source installed, steady_clock seconds are used; their epoch is unspecified, so only
    // differences between two readings mean anything.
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
    qlfCriticalSectionLock guard(limitsLock);
    return listenAddress;
}

void SetSoapListenAddress(const char* address)
{
    qlfCriticalSectionLock guard(limitsLock);
    listenAddress = address != nullptr ? address : kAllIpv4Addresses;
}
