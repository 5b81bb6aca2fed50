// Policy rules added by hand to a connection of an engine test.
#pragma once

#include <cstdint>

#include "engine/tnc_connection.h"
#include "engine/vigilor_rule.h"
#include "foundation/qlf_ref_ptr.h"

// Appends a rule of the IMV with those texts; its policy ID is its index in the rule list.
inline CVigilorRule* AddRule(CTncConnection& connection, uint32_t imvId, const char* policyText = "",
                             const char* extraText = "")
{
    qlfRefPtr<CVigilorRule> rule(new CVigilorRule);
    rule->imvId = imvId;
    rule->policyText = policyText;
    rule->policyExtraText = extraText;
    qlfCriticalSectionLock connectionLock(connection.lock);
    connection.rules.pushBack(rule.get());
    return rule.get();
}
