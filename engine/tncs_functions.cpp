// The functions offered to IMVs: each takes a counted engine reference for the call and
// forwards to one engine operation. No exception leaves them into the IMV's code.
#include <cstdint>
#include <initializer_list>
#include <new>

#include "engine/engine_access.h"
#include "engine/tnc_ifimv.h"
#include "engine/verimond_server_engine.h"

namespace {

// The interface's unsigned long is wider than the engine's 32-bit values; a wider value is
// refused rather than cut into some other, valid one.
bool AllFit32(std::initializer_list<TNC_UInt32> values)
{
    for (TNC_UInt32 value : values) {
        if (value > UINT32_MAX)
            return false;
    }
    return true;
}

uint32_t Value32(TNC_UInt32 value)
{
    return static_cast<uint32_t>(value);
}

// operation(engine) on the engine that exists now, after the width check of values.
template <typename Operation>
TNC_Result CallEngine(std::initializer_list<TNC_UInt32> values, Operation operation)
{
    if (!AllFit32(values))
        return TNC_RESULT_INVALID_PARAMETER;
    try {
        qlfRefPtr<CVerimondServerEngine> engine;
        if (!AcquireEngine(engine))
            return TNC_RESULT_FATAL;
        return operation(*engine);
    } catch (const std::bad_alloc&) {
        return TNC_RESULT_OTHER;
    } catch (...) {
        return TNC_RESULT_FATAL;
    }
}

}  // namespace

extern "C" {

TNC_Result TNC_TNCS_ReportMessageTypes(TNC_IMVID imvID, TNC_MessageTypeList supportedTypes, TNC_UInt32 typeCount)
{
    return CallEngine({imvID, typeCount}, [&](CVerimondServerEngine& engine) {
        return engine.ReportMessageTypes(Value32(imvID), supportedTypes, Value32(typeCount));
    });
}

TNC_Result TNC_TNCS_SendMessage(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_BufferReference message,
                                TNC_UInt32 messageLength, TNC_MessageType messageType)
{
    return CallEngine({imvID, connectionID, messageLength, messageType}, [&](CVerimondServerEngine& engine) {
        return engine.SendMessage(Value32(imvID), Value32(connectionID), message, Value32(messageLength),
                                  Value32(messageType));
    });
}

TNC_Result TNC_TNCS_RequestHandshakeRetry(TNC_IMVID, TNC_ConnectionID, TNC_RetryReason)
{
    return TNC_RESULT_CANT_RETRY;
}

TNC_Result TNC_TNCS_ProvideRecommendation(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                          TNC_IMV_Action_Recommendation recommendation,
                                          TNC_IMV_Evaluation_Result evaluation)
{
    return CallEngine({imvID, connectionID, recommendation, evaluation}, [&](CVerimondServerEngine& engine) {
        return engine.ProvideRecommendation(Value32(imvID), Value32(connectionID), Value32(recommendation),
                                            Value32(evaluation));
    });
}

TNC_Result TNC_7351_TNCS_GetAttribute(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_AttributeID attributeID,
                                      TNC_UInt32 bufferLength, TNC_BufferReference buffer, TNC_UInt32* pOutValueLength)
{
    return CallEngine({imvID, connectionID, attributeID, bufferLength}, [&](CVerimondServerEngine& engine) {
        return engine.GetAttribute(Value32(imvID), Value32(connectionID), Value32(attributeID), Value32(bufferLength),
                                   buffer, pOutValueLength);
    });
}

TNC_Result TNC_7351_TNCS_SetAttribute(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_AttributeID attributeID,
                                      TNC_UInt32 bufferLength, TNC_BufferReference buffer)
{
    return CallEngine({imvID, connectionID, attributeID, bufferLength}, [&](CVerimondServerEngine& engine) {
        return engine.SetAttribute(Value32(imvID), Value32(connectionID), Value32(attributeID), Value32(bufferLength),
                                   buffer);
    });
}

// The standard function serves only the preferred language, as engine attribute 18.
TNC_Result TNC_TNCS_GetAttribute(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_AttributeID attributeID,
                                 TNC_UInt32 bufferLength, TNC_BufferReference buffer, TNC_UInt32* pOutValueLength)
{
    if (attributeID != TNC_ATTRIBUTEID_PREFERRED_LANGUAGE)
        return TNC_RESULT_INVALID_PARAMETER;
    return TNC_7351_TNCS_GetAttribute(imvID, connectionID, TNC_7351_ATTRIBUTEID_ACCEPT_LANGUAGE, bufferLength, buffer,
                                      pOutValueLength);
}

// The standard function serves the reason string (engine attribute 2) and its language (17).
TNC_Result TNC_TNCS_SetAttribute(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_AttributeID attributeID,
                                 TNC_UInt32 bufferLength, TNC_BufferReference buffer)
{
    TNC_AttributeID engineAttribute = 0;
    if (attributeID == TNC_ATTRIBUTEID_REASON_STRING)
        engineAttribute = TNC_7351_ATTRIBUTEID_REASON_STRING;
    else if (attributeID == TNC_ATTRIBUTEID_REASON_LANGUAGE)
        engineAttribute = TNC_7351_ATTRIBUTEID_REASON_LANGUAGE;
    else
        return TNC_RESULT_INVALID_PARAMETER;
    return TNC_7351_TNCS_SetAttribute(imvID, connectionID, engineAttribute, bufferLength, buffer);
}

TNC_Result TNC_7351_TNCS_LogMessage(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_UInt32 messageFormat,
                                    const void* message, TNC_BufferReference data, TNC_UInt32 dataLength,
                                    const char* source, TNC_UInt32 severity)
{
    return CallEngine({imvID, connectionID, messageFormat, dataLength, severity}, [&](CVerimondServerEngine& engine) {
        return engine.LogMessage(Value32(imvID), Value32(connectionID), Value32(messageFormat), message, data,
                                 Value32(dataLength), source, Value32(severity));
    });
}

TNC_Result TNC_7351_TNCS_ProvidePolicyRecommendation(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                                     TNC_UInt32 policyID, TNC_IMV_Action_Recommendation recommendation,
                                                     TNC_IMV_Evaluation_Result evaluation)
{
    return CallEngine({imvID, connectionID, policyID, recommendation, evaluation}, [&](CVerimondServerEngine& engine) {
        return engine.ProvidePolicyRecommendation(Value32(imvID), Value32(connectionID), Value32(policyID),
                                                  Value32(recommendation), Value32(evaluation));
    });
}

TNC_Result TNC_7351_TNCS_GetPolicyAttribute(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_UInt32 policyID,
                                            TNC_AttributeID attributeID, TNC_UInt32 bufferLength,
                                            TNC_BufferReference buffer, TNC_UInt32* pOutValueLength)
{
    return CallEngine({imvID, connectionID, policyID, attributeID, bufferLength}, [&](CVerimondServerEngine& engine) {
        return engine.GetPolicyAttribute(Value32(imvID), Value32(connectionID), Value32(policyID), Value32(attributeID),
                                         Value32(bufferLength), buffer, pOutValueLength);
    });
}

TNC_Result TNC_7351_TNCS_SetPolicyAttribute(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_UInt32 policyID,
                                            TNC_AttributeID attributeID, TNC_UInt32 bufferLength,
                                            TNC_BufferReference buffer)
{
    return CallEngine({imvID, connectionID, policyID, attributeID, bufferLength}, [&](CVerimondServerEngine& engine) {
        return engine.SetPolicyAttribute(Value32(imvID), Value32(connectionID), Value32(policyID), Value32(attributeID),
                                         Value32(bufferLength), buffer);
    });
}

}  // extern "C"
