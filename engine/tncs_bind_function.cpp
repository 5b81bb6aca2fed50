// TNC_TNCS_BindFunction and its fixed table of the thirteen functions an IMV may ask for.
#include <cstring>

#include "engine/tnc_ifimv.h"

namespace {

struct BoundFunction {
    const char* name;
    void* function;
};

template <typename Function>
void* AddressOf(Function* function)
{
    return reinterpret_cast<void*>(function);
}

// In comparison order.
const BoundFunction kBoundFunctions[] = {
    {"TNC_TNCS_BindFunction", AddressOf(TNC_TNCS_BindFunction)},
    {"TNC_TNCS_SendMessage", AddressOf(TNC_TNCS_SendMessage)},
    {"TNC_TNCS_ProvideRecommendation", AddressOf(TNC_TNCS_ProvideRecommendation)},
    {"TNC_TNCS_RequestHandshakeRetry", AddressOf(TNC_TNCS_RequestHandshakeRetry)},
    {"TNC_TNCS_ReportMessageTypes", AddressOf(TNC_TNCS_ReportMessageTypes)},
    {"TNC_TNCS_GetAttribute", AddressOf(TNC_TNCS_GetAttribute)},
    {"TNC_TNCS_SetAttribute", AddressOf(TNC_TNCS_SetAttribute)},
    {"TNC_7351_TNCS_GetAttribute", AddressOf(TNC_7351_TNCS_GetAttribute)},
    {"TNC_7351_TNCS_SetAttribute", AddressOf(TNC_7351_TNCS_SetAttribute)},
    {"TNC_7351_TNCS_LogMessage", AddressOf(TNC_7351_TNCS_LogMessage)},
    {"TNC_7351_TNCS_ProvidePolicyRecommendation", AddressOf(TNC_7351_TNCS_ProvidePolicyRecommendation)},
    {"TNC_7351_TNCS_GetPolicyAttribute", AddressOf(TNC_7351_TNCS_GetPolicyAttribute)},
    {"TNC_7351_TNCS_SetPolicyAttribute", AddressOf(TNC_7351_TNCS_SetPolicyAttribute)},
};

}  // namespace

// Success for any name, with a null pointer for one not in the table; the IMV ID is not used.
extern "C" TNC_Result TNC_TNCS_BindFunction(TNC_IMVID, char* functionName, void** pOutFunctionPointer)
{
    if (pOutFunctionPointer == nullptr)
        return TNC_RESULT_INVALID_PARAMETER;
    *pOutFunctionPointer = nullptr;
    if (functionName == nullptr)
        return TNC_RESULT_INVALID_PARAMETER;
    for (const BoundFunction& bound : kBoundFunctions) {
        if (std::strcmp(functionName, bound.name) == 0) {
            *pOutFunctionPointer = bound.function;
            break;
        }
    }
    return TNC_RESULT_SUCCESS;
}
