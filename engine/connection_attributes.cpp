// The connection-wide callbacks of an IMV: its recommendation, and the attributes it reads from
// or hands to the connection. An IMV in single-policy mode speaks for its first rule; one that
// read its policy IDs (multi-policy mode) is ignored here and speaks per policy instead.
#include <cstdint>
#include <cstring>

#include "engine/engine_log.h"
#include "engine/verimond_server_engine.h"
#include "foundation/server_log.h"

namespace {

constexpr char kAcceptLanguagePrefix[] = "Accept-Language: ";
constexpr uint32_t kAcceptLanguagePrefixLength = sizeof kAcceptLanguagePrefix - 1;

const char* RecommendationText(uint32_t recommendation)
{
    switch (recommendation) {
    case TNC_IMV_ACTION_RECOMMENDATION_ALLOW:
        return "TNC IMV Action Recommendation Allow";
    case TNC_IMV_ACTION_RECOMMENDATION_NO_ACCESS:
        return "TNC IMV Action Recommendation No Access";
    case TNC_IMV_ACTION_RECOMMENDATION_ISOLATE:
        return "TNC IMV Action Recommendation Isolate";
    default:
        return "TNC IMV Action Recommendation No Recommendation";
    }
}

// The first rule of the IMV on the connection, or null. Rule IMV IDs are fixed.
CVigilorRule* FirstRuleOf(const CTncConnection& connection, uint32_t imvId)
{
    for (CVigilorRule* rule : connection.rules) {
        if (rule->imvId == imvId)
            return rule;
    }
    return nullptr;
}

// The index of the IMV's first entry in the connection's IMV list, or the list's size.
uint32_t FirstEntryOf(const CTncConnection& connection, uint32_t imvId)
{
    uint32_t index = 0;
    while (index < connection.imvs.getSize() && connection.imvs[index]->info.nImvID != imvId)
        ++index;
    return index;
}

// Applies change to the IMV's first rule, under the rule's lock, once for each of the IMV's
// entries in single-policy mode, up to the first entry in multi-policy mode. The connection's
// lock held.
template <typename Change>
void ChangeFirstRule(CTncConnection& connection, uint32_t imvId, const char* ignoredLine, const char* settingLine,
                     Change change)
{
    for (uint32_t entry = 0; entry < connection.imvs.getSize(); ++entry) {
        if (connection.imvs[entry]->info.nImvID != imvId)
            continue;
        if (connection.multiPolicy[entry]) {
            WriteLog(kEngineLogTag, 10, "%s", ignoredLine);
            return;
        }
        WriteLog(kEngineLogTag, 10, "%s", settingLine);
        if (CVigilorRule* rule = FirstRuleOf(connection, imvId)) {
            qlfCriticalSectionLock ruleLock(rule->lock);
            change(*rule);
        }
    }
}

// Reports a value to an IMV: the full length is written first; the bytes follow only when they
// fit. tooSmall is the answer when they do not.
uint32_t ReportValue(const void* value, uint64_t length, uint32_t bufferLength, TNC_BufferReference buffer,
                     TNC_UInt32* valueLength, uint32_t tooSmall)
{
    *valueLength = static_cast<TNC_UInt32>(length);
    if (length > bufferLength)
        return tooSmall;
    if (length == 0)
        return TNC_RESULT_SUCCESS;
    if (buffer == nullptr)
        return TNC_RESULT_INVALID_PARAMETER;
    std::memcpy(buffer, value, static_cast<size_t>(length));
    return TNC_RESULT_SUCCESS;
}

// A text with its NUL; an empty text is refused, its length (1) reported all the same.
uint32_t ReportText(const qlfDumbStringImp<char>& text, uint32_t bufferLength, TNC_BufferReference buffer,
                    TNC_UInt32* valueLength)
{
    if (text.getLength() == 0) {
        *valueLength = 1;
        return TNC_RESULT_INVALID_PARAMETER;
    }
    return ReportValue(text.c_str(), uint64_t{text.getLength()} + 1, bufferLength, buffer, valueLength,
                       TNC_RESULT_7351_BUFFER_TOO_SMALL);
}

// "Accept-Language: " and the language with its NUL; too small a buffer answers TNC_RESULT_OTHER.
uint32_t ReportAcceptLanguage(const qlfDumbStringImp<char>& language, uint32_t bufferLength,
                              TNC_BufferReference buffer, TNC_UInt32* valueLength)
{
    const uint64_t length = uint64_t{kAcceptLanguagePrefixLength} + language.getLength() + 1;
    if (language.getLength() == 0) {
        *valueLength = static_cast<TNC_UInt32>(length);
        return TNC_RESULT_INVALID_PARAMETER;
    }
    qlfArray<unsigned char> value;
    value.append(reinterpret_cast<const unsigned char*>(kAcceptLanguagePrefix), kAcceptLanguagePrefixLength);
    value.append(reinterpret_cast<const unsigned char*>(language.c_str()), language.getLength() + 1);
    return ReportValue(value.getData(), length, bufferLength, buffer, valueLength, TNC_RESULT_OTHER);
}

// Policy text of the IMV's first rule; no rule: refused with length 0.
uint32_t ReportPolicyText(const CTncConnection& connection, uint32_t imvId, uint32_t bufferLength,
                          TNC_BufferReference buffer, TNC_UInt32* valueLength)
{
    *valueLength = 0;
    CVigilorRule* rule = FirstRuleOf(connection, imvId);
    if (rule == nullptr)
        return TNC_RESULT_INVALID_PARAMETER;
    qlfCriticalSectionLock ruleLock(rule->lock);
    return ReportValue(rule->policyText.c_str(), uint64_t{rule->policyText.getLength()} + 1, bufferLength, buffer,
                       valueLength, TNC_RESULT_7351_BUFFER_TOO_SMALL);
}

// The policy IDs of the IMV's rules in host order; the IMV's first entry enters multi-policy
// mode, whatever the buffer check gives. An IMV with no entry is refused with length 0 and
// gets no mode. Gives the IMV whose flags are to be set, or null.
uint32_t ReportPolicyIds(CTncConnection& connection, uint32_t imvId, uint32_t bufferLength,
                         TNC_BufferReference buffer, TNC_UInt32* valueLength, qlfRefPtr<COxaImv>& enteredImv)
{
    const uint32_t entry = FirstEntryOf(connection, imvId);
    if (entry == connection.imvs.getSize()) {
        *valueLength = 0;
        return TNC_RESULT_INVALID_PARAMETER;
    }
    connection.multiPolicy[entry] = true;
    enteredImv = qlfRefPtr<COxaImv>::share(connection.imvs[entry]);
    qlfArray<uint32_t> policyIds;
    for (uint32_t policyId = 0; policyId < connection.rules.getSize(); ++policyId) {
        if (connection.rules[policyId]->imvId == imvId)
            policyIds.pushBack(policyId);
    }
    return ReportValue(policyIds.getData(), uint64_t{policyIds.getSize()} * sizeof(uint32_t), bufferLength, buffer,
                       valueLength, TNC_RESULT_7351_BUFFER_TOO_SMALL);
}

}  // namespace

uint32_t CVerimondServerEngine::ProvideRecommendation(uint32_t imvId, uint32_t connectionId, uint32_t recommendation,
                                                      uint32_t evaluation)
{
    qlfRefPtr<CTncConnection> connection;
    if (LookUpConnection(connectionId, connection) != TNC_RESULT_SUCCESS)
        return TNC_RESULT_INVALID_PARAMETER;
    WriteLog(kEngineLogTag, 5, "Ardentis: [Connection ID: %lu] [IMV ID: %lu] IMV Recommendation: %s",
             LogNumber(connection->connectionId), LogNumber(imvId), RecommendationText(recommendation));

    qlfCriticalSectionLock connectionLock(connection->lock);
    ChangeFirstRule(*connection, imvId, "Ardentis: IMV in multi-policy mode. Ignoring Recommendation",
                    "Ardentis: IMV in NON Multi-policy mode. Setting recommendation on first rule associated with IMV.",
                    [&](CVigilorRule& rule) {
                        rule.recommendation = recommendation;
                        rule.evaluation = evaluation;
                    });
    return TNC_RESULT_SUCCESS;
}

uint32_t CVerimondServerEngine::GetAttribute(uint32_t imvId, uint32_t connectionId, uint32_t attributeId,
                                             uint32_t bufferLength, TNC_BufferReference buffer,
                                             TNC_UInt32* valueLength)
{
    if (valueLength == nullptr)
        return TNC_RESULT_INVALID_PARAMETER;
    qlfRefPtr<CTncConnection> connection;
    if (LookUpConnection(connectionId, connection) != TNC_RESULT_SUCCESS)
        return TNC_RESULT_INVALID_PARAMETER;
    WriteLog(kEngineLogTag, 10, "Ardentis: GetAttribute [Connection ID: %lu] [IMV ID: %lu] [Attribute ID: %lu]",
             LogNumber(connectionId), LogNumber(imvId), LogNumber(attributeId));

    qlfRefPtr<COxaImv> enteredImv;
    uint32_t result = TNC_RESULT_INVALID_PARAMETER;
    {
        qlfCriticalSectionLock connectionLock(connection->lock);
        switch (attributeId) {
        case TNC_7351_ATTRIBUTEID_PREFERRED_LANGUAGE:
            result = ReportText(connection->language, bufferLength, buffer, valueLength);
            break;
        case TNC_7351_ATTRIBUTEID_USER_NAME:
            result = ReportText(connection->userName, bufferLength, buffer, valueLength);
            break;
        case TNC_7351_ATTRIBUTEID_ACCEPT_LANGUAGE:
            result = ReportAcceptLanguage(connection->language, bufferLength, buffer, valueLength);
            break;
        case TNC_7351_ATTRIBUTEID_POLICY_TEXT:
            result = ReportPolicyText(*connection, imvId, bufferLength, buffer, valueLength);
            break;
        case TNC_7351_ATTRIBUTEID_POLICY_IDS:
            result = ReportPolicyIds(*connection, imvId, bufferLength, buffer, valueLength, enteredImv);
            break;
        default:
            break;
        }
    }
    if (enteredImv) {
        qlfCriticalSectionLock imvObjectLock(enteredImv->lock);
        enteredImv->info.nImvFlags = kImvFlagMultiPolicy;
    }
    return result;
}

uint32_t CVerimondServerEngine::SetAttribute(uint32_t imvId, uint32_t connectionId, uint32_t attributeId,
                                             uint32_t bufferLength, const unsigned char* buffer)
{
    if (buffer == nullptr || bufferLength == 0)
        return TNC_RESULT_INVALID_PARAMETER;
    qlfRefPtr<CTncConnection> connection;
    if (LookUpConnection(connectionId, connection) != TNC_RESULT_SUCCESS)
        return TNC_RESULT_INVALID_PARAMETER;
    WriteLog(kEngineLogTag, 8, "Ardentis: SetAttribute [Connection ID: %lu] [IMV ID: %lu] [Attribute ID: %lu]",
             LogNumber(connectionId), LogNumber(imvId), LogNumber(attributeId));

    // The buffer length counts the bytes taken, NULs included; 0xFFFFFFFF takes a NUL-terminated text.
    const char* bytes = reinterpret_cast<const char*>(buffer);
    qlfCriticalSectionLock connectionLock(connection->lock);
    switch (attributeId) {
    case TNC_7351_ATTRIBUTEID_REASON_STRING: {
        uint32_t result = TNC_RESULT_SUCCESS;
        ChangeFirstRule(*connection, imvId, "Ardentis: IMV in multi-policy mode. Ignoring Attribute",
                        "Ardentis: IMV in NON Multi-policy mode. Setting attribute on first rule associated with IMV.",
                        [&](CVigilorRule& rule) { result = ReplaceReason(*connection, rule, bytes, bufferLength); });
        return result;
    }
    case TNC_7351_ATTRIBUTEID_LEGACY_ADMIN_MESSAGE: {
        qlfDumbStringImp<char> text;
        text.assign(bytes, bufferLength);
        WriteLog(kEngineLogTag, 1, "Ardentis: Legacy Admin Message Attribute Set. Message: %s.", text.c_str());
        return TNC_RESULT_INVALID_PARAMETER;
    }
    case TNC_7351_ATTRIBUTEID_REASON_LANGUAGE: {
        qlfDumbStringImp<char> text;
        text.assign(bytes, bufferLength);
        WriteLog(kEngineLogTag, 1, "Ardentis: Reason Langauge Attribute Set to %s.", text.c_str());
        return TNC_RESULT_SUCCESS;
    }
    default:
        return TNC_RESULT_INVALID_PARAMETER;
    }
}
