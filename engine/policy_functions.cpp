#include <cstring>
#include <string>

#include "engine/avp_codes.h"
#include "engine/engine_log.h"
#include "engine/verimond_server_engine.h"
#include "foundation/server_log.h"

namespace {

// Finds the rule a policy function works on and runs operation(connection, rule, IMV name) with
// the connection's lock and the rule's lock held. connLock and imvLock are each left before the
// next lock is taken.
template <typename Operation>
uint32_t WithPolicyRule(CVerimondServerEngine& engine, uint32_t imvId, uint32_t connectionId, uint32_t policyId,
                        Operation operation)
{
    qlfRefPtr<CTncConnection> connection;
    if (engine.LookUpConnection(connectionId, connection) != TNC_RESULT_SUCCESS)
        return TNC_RESULT_INVALID_PARAMETER;
    qlfRefPtr<COxaImv> imv;
    if (engine.LookUpImv(imvId, imv) != TNC_RESULT_SUCCESS)
        return TNC_RESULT_INVALID_PARAMETER;
    qlfCriticalSectionLock connectionLock(connection->lock);
    if (policyId >= connection->rules.getSize())
        return TNC_RESULT_INVALID_PARAMETER;
    CVigilorRule& rule = *connection->rules[policyId];
    qlfCriticalSectionLock ruleLock(rule.lock);
    return operation(*connection, rule, imv->info.sImvName.c_str());
}

// An IMV sets attributes only on its own rules.
bool RuleOwnedBy(const CVigilorRule& rule, uint32_t imvId)
{
    if (rule.imvId == imvId)
        return true;
    WriteLog(kEngineLogTag, 3, "Ardentis: Error: IMV trying to set attribute on policy not associated with IMV");
    return false;
}

// Writes the value's full length, then the value when it fits a buffer that is there.
uint32_t ReportValue(const std::string& value, uint32_t bufferLength, TNC_BufferReference buffer,
                     TNC_UInt32* valueLength)
{
    *valueLength = value.size();
    if (value.size() > bufferLength)
        return TNC_RESULT_7351_BUFFER_TOO_SMALL;
    if (buffer == nullptr)
        return TNC_RESULT_INVALID_PARAMETER;
    std::memcpy(buffer, value.data(), value.size());
    return TNC_RESULT_SUCCESS;
}

std::string TextOf(const qlfDumbStringImp<char>& text)
{
    return std::string(text.c_str(), text.getLength());
}

}  // namespace

uint32_t CVerimondServerEngine::ProvidePolicyRecommendation(uint32_t imvId, uint32_t connectionId, uint32_t policyId,
                                                            uint32_t recommendation, uint32_t evaluation)
{
    return WithPolicyRule(
        *this, imvId, connectionId, policyId,
        [&](CTncConnection&, CVigilorRule& rule, const char* imvName) -> uint32_t {
            WriteLog(kEngineLogTag, 5,
                     "Ardentis: ProvidePolicyRecommendation [Connection ID: %lu] [IMV: %s] [Policy ID: %lu] "
                     "[Recommendation: %lu",
                     LogNumber(connectionId), imvName, LogNumber(policyId), LogNumber(recommendation));
            // Any rule of the connection, also one of another IMV.
            rule.recommendation = recommendation;
            rule.evaluation = evaluation;
            return TNC_RESULT_SUCCESS;
        });
}

uint32_t CVerimondServerEngine::GetPolicyAttribute(uint32_t imvId, uint32_t connectionId, uint32_t policyId,
                                                   uint32_t attributeId, uint32_t bufferLength,
                                                   TNC_BufferReference buffer, TNC_UInt32* valueLength)
{
    if (valueLength == nullptr)
        return TNC_RESULT_INVALID_PARAMETER;
    return WithPolicyRule(
        *this, imvId, connectionId, policyId,
        [&](CTncConnection&, CVigilorRule& rule, const char* imvName) -> uint32_t {
            WriteLog(kEngineLogTag, 5,
                     "Ardentis: GetPolicyAttribute [Connection ID: %lu] [IMV: %s] [Policy ID: %lu] [Attribute ID: %lu",
                     LogNumber(connectionId), imvName, LogNumber(policyId), LogNumber(attributeId));
            // Any rule of the connection, also one of another IMV.
            switch (attributeId) {
            case TNC_7351_POLICY_ATTRIBUTEID_EXTRA_TEXT:
                *valueLength = 0;
                if (rule.policyExtraText.getLength() == 0)
                    return TNC_RESULT_INVALID_PARAMETER;
                return ReportValue(std::string(1, '\0') + TextOf(rule.policyExtraText) + '\0', bufferLength, buffer,
                                   valueLength);
            case TNC_7351_POLICY_ATTRIBUTEID_TEXT:
                *valueLength = 0;
                if (rule.policyText.getLength() == 0)
                    return TNC_RESULT_INVALID_PARAMETER;
                return ReportValue(TextOf(rule.policyText) + '\0', bufferLength, buffer, valueLength);
            case TNC_7351_POLICY_ATTRIBUTEID_RECOMMENDATION: {
                std::string value(sizeof rule.recommendation, '\0');
                std::memcpy(value.data(), &rule.recommendation, value.size());
                return ReportValue(value, bufferLength, buffer, valueLength);
            }
            default:
                return TNC_RESULT_7351_UNKNOWN_ATTRIBUTE;
            }
        });
}

uint32_t CVerimondServerEngine::SetPolicyAttribute(uint32_t imvId, uint32_t connectionId, uint32_t policyId,
                                                   uint32_t attributeId, uint32_t bufferLength,
                                                   const unsigned char* buffer)
{
    if (buffer == nullptr || bufferLength == 0)
        return TNC_RESULT_INVALID_PARAMETER;
    return WithPolicyRule(
        *this, imvId, connectionId, policyId,
        [&](CTncConnection& connection, CVigilorRule& rule, const char* imvName) -> uint32_t {
            WriteLog(kEngineLogTag, 5,
                     "Ardentis: SetPolicyAttribute [Connection ID: %lu] [IMV: %s] [Policy ID: %lu] [Attribute ID: %lu]",
                     LogNumber(connectionId), imvName, LogNumber(policyId), LogNumber(attributeId));
            if (!RuleOwnedBy(rule, imvId))
                return TNC_RESULT_INVALID_PARAMETER;
            switch (attributeId) {
            case TNC_7351_POLICY_ATTRIBUTEID_MESSAGE:
                // The first four bytes are not read; the rest is the element's payload.
                if (bufferLength < 4 || bufferLength - 4 > kAvpMaxVendorPayload)
                    return TNC_RESULT_INVALID_PARAMETER;
                // Every reply carries the rule's messages in its IMV's result block, which must
                // stay within one AVP's length.
                if (!PolicyMessageFits(connection, rule, bufferLength - 4))
                    return TNC_RESULT_INVALID_PARAMETER;
                if (!rule.messageWriter.WriteAvp(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, buffer + 4,
                                                 bufferLength - 4))
                    return TNC_RESULT_OTHER;
                return TNC_RESULT_SUCCESS;
            case TNC_7351_POLICY_ATTRIBUTEID_REASON_STRING:
                return ReplaceReason(connection, rule, reinterpret_cast<const char*>(buffer), bufferLength);
            default:
                return TNC_RESULT_7351_UNKNOWN_ATTRIBUTE;
            }
        });
}
