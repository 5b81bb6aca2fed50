// CImvInfo: an IMV's description and state as the appliance sees it. Each COxaImv holds one;
// GetImvInfo hands out independent copies.
#pragma once

#include <cstdint>

#include "foundation/qlf_array.h"
#include "foundation/qlf_dumb_string.h"
#include "foundation/qlf_ref_count.h"

// IMV states (nImvState); they only move forward.
constexpr uint32_t kImvStateListed = 0;       // read from the registry, DLL not loaded
constexpr uint32_t kImvStateLoaded = 1;       // DLL loaded, required entry points resolved
constexpr uint32_t kImvStateInitialized = 2;  // TNC_IMV_Initialize succeeded
constexpr uint32_t kImvStateDisabled = 3;     // DisableImv ran

// nImvFlags once the IMV asked for the list of its policy IDs.
constexpr uint32_t kImvFlagMultiPolicy = 1;

class CImvInfo : public qlfRefCount {
public:
    CImvInfo() = default;
    // Public: a COxaImv holds its description by value.
    ~CImvInfo() override = default;

    // Copies every field of source into this description.
    void CopyFrom(const CImvInfo& source);

    uint32_t nImvState = kImvStateListed;
    uint32_t nImvID = 0;  // set by the loader
    qlfDumbStringImp<char> sImvName;
    qlfDumbStringImp<char> sImvPath;
    qlfDumbStringImp<char> sImvDescription;
    uint32_t nImvFlags = 0;
    qlfArray<uint32_t> aImvMessageTypes;  // reported message types, in report order
};
