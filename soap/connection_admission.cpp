#include "soap/connection_admission.h"

ConnectionAdmission::Refusal ConnectionAdmission::Check(uint32_t address, bool trusted, const Bounds& bounds) const
{
    if (threads >= bounds.threads)
        return Refusal::ThreadBound;
    if (trusted)
        return Refusal::None;
    if (untrusted >= bounds.untrusted)
        return Refusal::UntrustedBudget;
    if (FromAddress(address) >= bounds.perUntrustedAddress)
        return Refusal::AddressCap;
    return Refusal::None;
}

void ConnectionAdmission::Count(uint32_t address, bool trusted)
{
    ++threads;
    if (trusted)
        return;
    ++untrusted;
    ++perUntrustedAddress[address];
}

void ConnectionAdmission::Uncount(uint32_t address, bool trusted)
{
    --threads;
    if (trusted)
        return;
    --untrusted;
    const auto found = perUntrustedAddress.find(address);
    if (found != perUntrustedAddress.end() && --found->second == 0)
        perUntrustedAddress.erase(found);
}

uint32_t ConnectionAdmission::FromAddress(uint32_t address) const
{
    const auto found = perUntrustedAddress.find(address);
    return found == perUntrustedAddress.end() ? 0 : found->second;
}
