// CVigilorRule: one policy rule of a connection, bound to one IMV; its index in the
// connection's rule list is its policy ID.
#pragma once

#include <cstdint>

#include "engine/avp_writer.h"
#include "engine/tnc_ifimv.h"
#include "foundation/qlf_critical_section.h"
#include "foundation/qlf_dumb_string.h"
#include "foundation/qlf_ref_count.h"

class CVigilorRule : public qlfRefCount {
public:
    CVigilorRule() = default;

    qlfCriticalSection lock;  // guards recommendation, evaluation, messageWriter and reason
    // Fixed once the rule is in its connection's list.
    qlfDumbStringImp<char> policyText;       // AVP 3318, empty when absent
    qlfDumbStringImp<char> policyExtraText;  // AVP 3319, empty when absent
    uint32_t policyNumber = 0;               // the appliance's number for the rule, echoed
    uint32_t recommendation = TNC_IMV_ACTION_RECOMMENDATION_NO_RECOMMENDATION;
    uint32_t evaluation = TNC_IMV_EVALUATION_RESULT_DONT_KNOW;
    AvpWriter messageWriter;                 // AVPs 3303 the IMV attached to the rule
    qlfDumbStringImp<char> reason;
    uint32_t imvId = 0;                      // the IMV whose AVP 3316 preceded the rule

protected:
    ~CVigilorRule() override = default;
};
