// CImvConnectionInfo: the record of one IMV entry of a connection, parallel to its IMV list.
#pragma once

#include <cstdint>

#include "foundation/qlf_array.h"
#include "foundation/qlf_critical_section.h"
#include "foundation/qlf_ref_count.h"

class CImvConnectionInfo : public qlfRefCount {
public:
    explicit CImvConnectionInfo(uint32_t imvId) : imvId(imvId) {}

    const uint32_t imvId;               // the IMV ID the IMV information named
    qlfArray<unsigned char> logData;    // data blocks of the IMV's log messages, in call order; under lock
    qlfCriticalSection lock;

protected:
    ~CImvConnectionInfo() override = default;
};
