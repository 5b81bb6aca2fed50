// Admission at the figures a listener runs with: 1000 connection threads, 64 unproven connections
// together and 8 from one address, each at its bound and just past it. Too many threads for a test
// over HTTPS; the listener test of the unproven figures is listener/unproven_flood_test.cpp.
#include "soap/connection_admission.h"
#include "soap/soap_limits.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using Standing = ConnectionAdmission::Standing;
using Verdict = ConnectionAdmission::Verdict;

// The figures as the README gives them.
constexpr uint32_t kThreads = 1000;
constexpr uint32_t kUnproven = 64;
constexpr uint32_t kUnprovenPerAddress = 8;

constexpr uint32_t kAppliance = 0x7F000001;
constexpr uint32_t kFirstHost = 0x7F000100;

class DefaultAdmission : public ::testing::Test {
protected:
    // A new connection as the listener admits it: linked with the standing its verdict gives.
    Verdict Open(uint32_t address)
    {
        const Verdict verdict = admission.Check(address, bounds);
        if (verdict == Verdict::Admit)
            admission.Count(address, Standing::Unproven);
        else if (verdict == Verdict::AdmitVouched)
            admission.Count(address, Standing::Vouched);
        return verdict;
    }

    const SoapLimits limits;
    const ConnectionAdmission::Bounds bounds{limits.connectionThreads, limits.unprovenConnections,
                                             limits.unprovenPerAddress};
    ConnectionAdmission admission;
};

TEST_F(DefaultAdmission, UnprovenConnectionsOfOneAddress_EightAreAdmitted_TheNinthIsNot)
{
    for (uint32_t i = 0; i < kUnprovenPerAddress; ++i)
        ASSERT_EQ(Verdict::Admit, Open(kFirstHost)) << i;
    EXPECT_EQ(Verdict::AddressCap, Open(kFirstHost));
    EXPECT_EQ(Verdict::Admit, Open(kFirstHost + 1));
}

TEST_F(DefaultAdmission, UnprovenConnections_SixtyFourAreAdmitted_TheNextOnlyInPlaceOfAnother)
{
    for (uint32_t i = 0; i < kUnproven - 1; ++i)
        ASSERT_EQ(Verdict::Admit, Open(kFirstHost + i / kUnprovenPerAddress)) << i;
    // The 64th from an address of its own, the 65th too: only in place of another.
    EXPECT_EQ(Verdict::Admit, Open(kFirstHost + 100));
    EXPECT_EQ(kUnproven, admission.Unproven());
    EXPECT_EQ(Verdict::AdmitInPlaceOfAnother, Open(kFirstHost + 101));
}

TEST_F(DefaultAdmission, ConnectionThreads_AThousandAreAdmitted_TheNextIsClosed)
{
    ASSERT_EQ(Verdict::Admit, Open(kAppliance));
    admission.Prove(kAppliance, Standing::Unproven);
    for (uint32_t i = 1; i < kThreads; ++i)
        ASSERT_EQ(Verdict::AdmitVouched, Open(kAppliance)) << i;
    EXPECT_EQ(kThreads, admission.Threads());
    EXPECT_EQ(Verdict::ThreadBound, Open(kAppliance));
    EXPECT_EQ(Verdict::ThreadBound, Open(kFirstHost));
}

}  // namespace
