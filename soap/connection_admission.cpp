#include "soap/connection_admission.h"

#include <algorithm>

ConnectionAdmission::Verdict ConnectionAdmission::Check(uint32_t address, const Bounds& bounds) const
{
    const bool threadsFull = threads >= bounds.threads;
    if (!threadsFull && countOf(provenByAddress, address) > 0)
        return Verdict::AdmitVouched;
    const uint32_t held = UnprovenFrom(address);
    if (held >= bounds.unprovenPerAddress)
        return Verdict::AddressCap;
    if (!threadsFull && unproven < bounds.unproven)
        return Verdict::Admit;
    if (held < MostUnproven())
        return Verdict::AdmitInPlaceOfAnother;
    return threadsFull ? Verdict::ThreadBound : Verdict::UnprovenBudget;
}

void ConnectionAdmission::Count(uint32_t address, Standing standing)
{
    ++threads;
    if (standing == Standing::Unproven) {
        ++unproven;
        ++unprovenByAddress[address];
    }
}

void ConnectionAdmission::Prove(uint32_t address, Standing standing)
{
    if (standing == Standing::Unproven) {
        --unproven;
        decrement(unprovenByAddress, address);
    }
    ++provenByAddress[address];
}

void ConnectionAdmission::Evict(uint32_t address)
{
    --unproven;
    decrement(unprovenByAddress, address);
    --threads;
}

void ConnectionAdmission::Uncount(uint32_t address, Standing standing)
{
    switch (standing) {
    case Standing::Unproven:
        Evict(address);
        break;
    case Standing::Vouched:
        --threads;
        break;
    case Standing::Proven:
        decrement(provenByAddress, address);
        --threads;
        break;
    case Standing::Evicted:
        break;
    }
}

uint32_t ConnectionAdmission::MostUnproven() const
{
    uint32_t most = 0;
    for (const auto& [address, count] : unprovenByAddress)
        most = std::max(most, count);
    return most;
}

uint32_t ConnectionAdmission::countOf(const Counts& counts, uint32_t address)
{
    const auto found = counts.find(address);
    return found == counts.end() ? 0 : found->second;
}

void ConnectionAdmission::decrement(Counts& counts, uint32_t address)
{
    const auto found = counts.find(address);
    if (found != counts.end() && --found->second == 0)
        counts.erase(found);
}
