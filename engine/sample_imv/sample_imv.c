/* A minimal IF-IMV plug-in for trying the server out: it accepts messages of one type, answers
 * each with "ACK" of the same type, and recommends access (compliant) when asked. */
#include <stddef.h>

#include "engine/tnc_ifimv.h"

/* Vendor 7351, subtype 1. */
#define SAMPLE_MESSAGE_TYPE ((TNC_MessageType)((TNC_VENDORID_7351 << 8) | 0x01))

static TNC_TNCS_SendMessagePointer sendMessage;
static TNC_TNCS_ProvideRecommendationPointer provideRecommendation;

TNC_IMV_API TNC_Result TNC_IMV_Initialize(TNC_IMVID imvID, TNC_Version minVersion, TNC_Version maxVersion,
                                          TNC_Version *pOutActualVersion)
{
    (void)imvID;
    if (minVersion > TNC_IFIMV_VERSION_1 || maxVersion < TNC_IFIMV_VERSION_1)
        return TNC_RESULT_NO_COMMON_VERSION;
    if (pOutActualVersion != NULL)
        *pOutActualVersion = TNC_IFIMV_VERSION_1;
    return TNC_RESULT_SUCCESS;
}

TNC_IMV_API TNC_Result TNC_IMV_ProvideBindFunction(TNC_IMVID imvID, TNC_TNCS_BindFunctionPointer bindFunction)
{
    char reportName[] = "TNC_TNCS_ReportMessageTypes";
    char sendName[] = "TNC_TNCS_SendMessage";
    char recommendName[] = "TNC_TNCS_ProvideRecommendation";
    TNC_TNCS_ReportMessageTypesPointer reportMessageTypes = NULL;
    if (bindFunction(imvID, reportName, (void **)&reportMessageTypes) != TNC_RESULT_SUCCESS ||
        bindFunction(imvID, sendName, (void **)&sendMessage) != TNC_RESULT_SUCCESS ||
        bindFunction(imvID, recommendName, (void **)&provideRecommendation) != TNC_RESULT_SUCCESS ||
        reportMessageTypes == NULL || sendMessage == NULL || provideRecommendation == NULL)
        return TNC_RESULT_FATAL;
    TNC_MessageType types[] = {SAMPLE_MESSAGE_TYPE};
    return reportMessageTypes(imvID, types, 1);
}

TNC_IMV_API TNC_Result TNC_IMV_ReceiveMessage(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                              TNC_BufferReference messageBuffer, TNC_UInt32 messageLength,
                                              TNC_MessageType messageType)
{
    (void)messageBuffer;
    (void)messageLength;
    unsigned char ack[] = {'A', 'C', 'K'};
    return sendMessage(imvID, connectionID, ack, sizeof ack, messageType);
}

TNC_IMV_API TNC_Result TNC_IMV_SolicitRecommendation(TNC_IMVID imvID, TNC_ConnectionID connectionID)
{
    return provideRecommendation(imvID, connectionID, TNC_IMV_ACTION_RECOMMENDATION_ALLOW,
                                 TNC_IMV_EVALUATION_RESULT_COMPLIANT);
}

TNC_IMV_API TNC_Result TNC_IMV_Terminate(TNC_IMVID imvID)
{
    (void)imvID;
    return TNC_RESULT_SUCCESS;
}
