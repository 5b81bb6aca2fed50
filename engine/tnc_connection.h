// CTncConnection: one TNC handshake that the appliance opened; its index in the engine's
// connection table is its connection ID.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/avp_writer.h"
#include "engine/handshake_memory_budget.h"
#include "engine/imv_connection_info.h"
#include "engine/oxa_imv.h"
#include "engine/vigilor_rule.h"
#include "foundation/qlf_array.h"
#include "foundation/qlf_critical_section.h"
#include "foundation/qlf_dumb_string.h"
#include "foundation/qlf_ref_count.h"
#include "foundation/qlf_ref_ptr_array.h"

class CTncConnection : public qlfRefCount {
public:
    // creationTime is the engine clock's time now.
    CTncConnection(uint32_t connectionId, uint32_t state);

    // Serialises the rounds of this connection (they share delivering and batchWriter). Taken
    // with no engine lock held and before any; held across the IMV calls of a round, so no
    // function offered to IMVs may take it.
    qlfCriticalSection roundLock;
    qlfCriticalSection lock;  // guards state, batchWriter, multiPolicy and the two flags
    const uint32_t connectionId;
    uint32_t state;  // the state last notified to the connection's IMVs
    AvpWriter batchWriter;  // one open AVP 3300 of the messages IMVs send while delivering
    // Filled before the connection enters the table; fixed afterwards.
    qlfDumbStringImp<char> userName;
    qlfDumbStringImp<char> language;
    qlfRefPtrArray<CVigilorRule> rules;  // index = policy ID
    qlfRefPtrArray<COxaImv> imvs;  // one per AVP 3316 of the IMV information, in order
    qlfRefPtrArray<CImvConnectionInfo> imvInfos;  // one record per entry of imvs
    qlfArray<bool> multiPolicy;  // one flag per entry of imvs
    bool handshakeComplete = false;  // the reply with the recommendations was built
    const int64_t creationTime;  // calendar seconds at construction, never refreshed
    bool delivering = false;  // a batch or its batch endings are being delivered
    // Its share of the handshakes' budget: what AllocatedBytes gave when it was built.
    HandshakeMemoryShare memory;

    // What the allocator holds for the connection as it was built: the object, its texts, its
    // lists at their capacity, its records and its rules with their texts (the IMVs are the
    // engine's). What the IMVs add during the rounds is not counted. Read before the connection
    // enters the table.
    uint64_t AllocatedBytes() const;

    // Records that the IMV of that entry of imvs is told DELETE: false when it was already, by
    // the DELETE notification or by the disabling of its IMV. The lock held.
    bool MarkToldDelete(uint32_t entry);

protected:
    ~CTncConnection() override = default;

private:
    std::vector<bool> toldDelete;  // one flag per entry of imvs, guarded by lock
};
