/* IF-IMV: the TCG C binding between a TNC server and its IMV plug-ins, with this
 * server's vendor extensions (vendor number 7351). Valid C11 and C++20; IMVs written
 * in C include it too. */
#ifndef VMD_ENGINE_TNC_IFIMV_H
#define VMD_ENGINE_TNC_IFIMV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Basic types. TNC_UInt32 is unsigned long as in the published binding, so IMVs built
 * elsewhere load and run here (64 bits on this platform); values laid out inside
 * byte buffers stay 32-bit. */
typedef unsigned long TNC_UInt32;
typedef unsigned char *TNC_BufferReference;

typedef TNC_UInt32 TNC_IMVID;
typedef TNC_UInt32 TNC_ConnectionID;
typedef TNC_UInt32 TNC_ConnectionState;
typedef TNC_UInt32 TNC_RetryReason;
typedef TNC_UInt32 TNC_IMV_Action_Recommendation;
typedef TNC_UInt32 TNC_IMV_Evaluation_Result;
typedef TNC_UInt32 TNC_MessageType;
typedef TNC_MessageType *TNC_MessageTypeList;
typedef TNC_UInt32 TNC_VendorID;
typedef TNC_UInt32 TNC_MessageSubtype;
typedef TNC_UInt32 TNC_Version;
typedef TNC_UInt32 TNC_Result;
typedef TNC_UInt32 TNC_AttributeID;

/* Result codes. */
#define TNC_RESULT_SUCCESS 0
#define TNC_RESULT_NOT_INITIALIZED 1
#define TNC_RESULT_ALREADY_INITIALIZED 2
#define TNC_RESULT_NO_COMMON_VERSION 3
#define TNC_RESULT_CANT_RETRY 4
#define TNC_RESULT_WONT_RETRY 5
#define TNC_RESULT_INVALID_PARAMETER 6
#define TNC_RESULT_CANT_RESPOND 7
#define TNC_RESULT_ILLEGAL_OPERATION 8
#define TNC_RESULT_OTHER 9
#define TNC_RESULT_FATAL 10

/* Interface versions. */
#define TNC_IFIMV_VERSION_1 1

/* Connection ID wildcard. */
#define TNC_CONNECTIONID_ANY 0xFFFFFFFF

/* Handshake retry reasons. */
#define TNC_RETRY_REASON_IMV_IMPORTANT_POLICY_CHANGE 4
#define TNC_RETRY_REASON_IMV_MINOR_POLICY_CHANGE 5
#define TNC_RETRY_REASON_IMV_SERIOUS_EVENT 6
#define TNC_RETRY_REASON_IMV_MINOR_EVENT 7
#define TNC_RETRY_REASON_IMV_PERIODIC 8

/* Connection states. */
#define TNC_CONNECTION_STATE_CREATE 0
#define TNC_CONNECTION_STATE_HANDSHAKE 1
#define TNC_CONNECTION_STATE_ACCESS_ALLOWED 2
#define TNC_CONNECTION_STATE_ACCESS_ISOLATED 3
#define TNC_CONNECTION_STATE_ACCESS_NONE 4
#define TNC_CONNECTION_STATE_DELETE 5

/* Vendor IDs and message subtypes; the ANY values are wildcards in reported types only. */
#define TNC_VENDORID_TCG 0
#define TNC_VENDORID_ANY ((TNC_VendorID)0xffffff)
#define TNC_SUBTYPE_ANY ((TNC_MessageSubtype)0xff)

/* Action recommendations. */
#define TNC_IMV_ACTION_RECOMMENDATION_ALLOW 0
#define TNC_IMV_ACTION_RECOMMENDATION_NO_ACCESS 1
#define TNC_IMV_ACTION_RECOMMENDATION_ISOLATE 2
#define TNC_IMV_ACTION_RECOMMENDATION_NO_RECOMMENDATION 3

/* Evaluation results. */
#define TNC_IMV_EVALUATION_RESULT_COMPLIANT 0
#define TNC_IMV_EVALUATION_RESULT_NONCOMPLIANT_MINOR 1
#define TNC_IMV_EVALUATION_RESULT_NONCOMPLIANT_MAJOR 2
#define TNC_IMV_EVALUATION_RESULT_ERROR 3
#define TNC_IMV_EVALUATION_RESULT_DONT_KNOW 4

/* Standard attribute IDs. */
#define TNC_ATTRIBUTEID_PREFERRED_LANGUAGE ((TNC_AttributeID)0x00000001)
#define TNC_ATTRIBUTEID_REASON_STRING ((TNC_AttributeID)0x00000002)
#define TNC_ATTRIBUTEID_REASON_LANGUAGE ((TNC_AttributeID)0x00000003)

/* Marks the entry points that an IMV exports. */
#if defined(__GNUC__)
#define TNC_IMV_API __attribute__((visibility("default")))
#else
#define TNC_IMV_API
#endif

/* Functions the server offers, obtained through TNC_TNCS_BindFunction. */
typedef TNC_Result (*TNC_TNCS_ReportMessageTypesPointer)(TNC_IMVID imvID, TNC_MessageTypeList supportedTypes,
                                                         TNC_UInt32 typeCount);
typedef TNC_Result (*TNC_TNCS_SendMessagePointer)(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                                  TNC_BufferReference message, TNC_UInt32 messageLength,
                                                  TNC_MessageType messageType);
typedef TNC_Result (*TNC_TNCS_RequestHandshakeRetryPointer)(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                                            TNC_RetryReason reason);
typedef TNC_Result (*TNC_TNCS_ProvideRecommendationPointer)(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                                            TNC_IMV_Action_Recommendation recommendation,
                                                            TNC_IMV_Evaluation_Result evaluation);
typedef TNC_Result (*TNC_TNCS_GetAttributePointer)(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                                   TNC_AttributeID attributeID, TNC_UInt32 bufferLength,
                                                   TNC_BufferReference buffer, TNC_UInt32 *pOutValueLength);
typedef TNC_Result (*TNC_TNCS_SetAttributePointer)(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                                   TNC_AttributeID attributeID, TNC_UInt32 bufferLength,
                                                   TNC_BufferReference buffer);
typedef TNC_Result (*TNC_TNCS_BindFunctionPointer)(TNC_IMVID imvID, char *functionName,
                                                   void **pOutFunctionPointer);

/* Entry points an IMV exports; TNC_IMV_Initialize and TNC_IMV_ProvideBindFunction are required. */
typedef TNC_Result (*TNC_IMV_InitializePointer)(TNC_IMVID imvID, TNC_Version minVersion, TNC_Version maxVersion,
                                                TNC_Version *pOutActualVersion);
typedef TNC_Result (*TNC_IMV_NotifyConnectionChangePointer)(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                                            TNC_ConnectionState newState);
typedef TNC_Result (*TNC_IMV_ReceiveMessagePointer)(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                                    TNC_BufferReference messageBuffer, TNC_UInt32 messageLength,
                                                    TNC_MessageType messageType);
typedef TNC_Result (*TNC_IMV_SolicitRecommendationPointer)(TNC_IMVID imvID, TNC_ConnectionID connectionID);
typedef TNC_Result (*TNC_IMV_BatchEndingPointer)(TNC_IMVID imvID, TNC_ConnectionID connectionID);
typedef TNC_Result (*TNC_IMV_TerminatePointer)(TNC_IMVID imvID);
typedef TNC_Result (*TNC_IMV_ProvideBindFunctionPointer)(TNC_IMVID imvID,
                                                         TNC_TNCS_BindFunctionPointer bindFunction);

TNC_IMV_API TNC_Result TNC_IMV_Initialize(TNC_IMVID imvID, TNC_Version minVersion, TNC_Version maxVersion,
                                          TNC_Version *pOutActualVersion);
TNC_IMV_API TNC_Result TNC_IMV_NotifyConnectionChange(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                                      TNC_ConnectionState newState);
TNC_IMV_API TNC_Result TNC_IMV_ReceiveMessage(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                              TNC_BufferReference messageBuffer, TNC_UInt32 messageLength,
                                              TNC_MessageType messageType);
TNC_IMV_API TNC_Result TNC_IMV_SolicitRecommendation(TNC_IMVID imvID, TNC_ConnectionID connectionID);
TNC_IMV_API TNC_Result TNC_IMV_BatchEnding(TNC_IMVID imvID, TNC_ConnectionID connectionID);
TNC_IMV_API TNC_Result TNC_IMV_Terminate(TNC_IMVID imvID);
TNC_IMV_API TNC_Result TNC_IMV_ProvideBindFunction(TNC_IMVID imvID, TNC_TNCS_BindFunctionPointer bindFunction);

/* The server's functions as an IMV obtains them. */
TNC_Result TNC_TNCS_ReportMessageTypes(TNC_IMVID imvID, TNC_MessageTypeList supportedTypes, TNC_UInt32 typeCount);
TNC_Result TNC_TNCS_SendMessage(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_BufferReference message,
                                TNC_UInt32 messageLength, TNC_MessageType messageType);
TNC_Result TNC_TNCS_RequestHandshakeRetry(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_RetryReason reason);
TNC_Result TNC_TNCS_ProvideRecommendation(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                          TNC_IMV_Action_Recommendation recommendation,
                                          TNC_IMV_Evaluation_Result evaluation);
TNC_Result TNC_TNCS_GetAttribute(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_AttributeID attributeID,
                                 TNC_UInt32 bufferLength, TNC_BufferReference buffer, TNC_UInt32 *pOutValueLength);
TNC_Result TNC_TNCS_SetAttribute(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_AttributeID attributeID,
                                 TNC_UInt32 bufferLength, TNC_BufferReference buffer);
TNC_Result TNC_TNCS_BindFunction(TNC_IMVID imvID, char *functionName, void **pOutFunctionPointer);

/* Vendor extensions of this server. */
#define TNC_VENDORID_7351 ((TNC_VendorID)7351)

/* Vendor results: (vendor number << 8) | code; plain integers like the standard results. */
#define TNC_RESULT_7351_UNKNOWN_ATTRIBUTE ((7351 << 8) | 0)
#define TNC_RESULT_7351_BUFFER_TOO_SMALL ((7351 << 8) | 1)

/* Connection attributes of TNC_7351_TNCS_GetAttribute and TNC_7351_TNCS_SetAttribute. */
#define TNC_7351_ATTRIBUTEID_PREFERRED_LANGUAGE ((TNC_AttributeID)1)   /* get: language, NUL */
#define TNC_7351_ATTRIBUTEID_REASON_STRING ((TNC_AttributeID)2)        /* set: first rule's reason */
#define TNC_7351_ATTRIBUTEID_USER_NAME ((TNC_AttributeID)3)            /* get: user name, NUL */
#define TNC_7351_ATTRIBUTEID_POLICY_TEXT ((TNC_AttributeID)4)          /* get: first rule's policy text, NUL */
#define TNC_7351_ATTRIBUTEID_LEGACY_ADMIN_MESSAGE ((TNC_AttributeID)5) /* set: logged, refused */
#define TNC_7351_ATTRIBUTEID_POLICY_IDS ((TNC_AttributeID)6)           /* get: 32-bit policy IDs; multi-policy mode */
#define TNC_7351_ATTRIBUTEID_REASON_LANGUAGE ((TNC_AttributeID)17)     /* set: logged */
#define TNC_7351_ATTRIBUTEID_ACCEPT_LANGUAGE ((TNC_AttributeID)18)     /* get: "Accept-Language: " language, NUL */

/* Policy attributes of TNC_7351_TNCS_GetPolicyAttribute and TNC_7351_TNCS_SetPolicyAttribute. */
#define TNC_7351_POLICY_ATTRIBUTEID_EXTRA_TEXT ((TNC_AttributeID)7)      /* get: 0, extra policy text, NUL */
#define TNC_7351_POLICY_ATTRIBUTEID_TEXT ((TNC_AttributeID)8)            /* get: policy text, NUL */
#define TNC_7351_POLICY_ATTRIBUTEID_RECOMMENDATION ((TNC_AttributeID)9)  /* get: 32-bit recommendation */
#define TNC_7351_POLICY_ATTRIBUTEID_MESSAGE ((TNC_AttributeID)10)        /* set: 4 ignored bytes, then the message */
#define TNC_7351_POLICY_ATTRIBUTEID_REASON_STRING ((TNC_AttributeID)11)  /* set: the rule's reason */

/* Message formats of TNC_7351_TNCS_LogMessage. */
#define TNC_7351_LOG_FORMAT_NARROW 1 /* NUL-terminated 8-bit text */
#define TNC_7351_LOG_FORMAT_UTF16 2  /* NUL-terminated TNC_7351_Char16 text */

/* Connection ID of TNC_7351_TNCS_LogMessage for a message about no connection. */
#define TNC_7351_LOG_NO_CONNECTION ((TNC_ConnectionID)0xFFFFFFFF)

/* One UTF-16 code unit. */
#ifdef __cplusplus
typedef char16_t TNC_7351_Char16;
#else
typedef uint16_t TNC_7351_Char16;
#endif

/* The vendor attribute functions take the standard ones' arguments and reach every attribute ID. */
typedef TNC_TNCS_GetAttributePointer TNC_7351_TNCS_GetAttributePointer;
typedef TNC_TNCS_SetAttributePointer TNC_7351_TNCS_SetAttributePointer;
/* message: a char or TNC_7351_Char16 text as messageFormat says; source may be null. */
typedef TNC_Result (*TNC_7351_TNCS_LogMessagePointer)(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                                      TNC_UInt32 messageFormat, const void *message,
                                                      TNC_BufferReference data, TNC_UInt32 dataLength,
                                                      const char *source, TNC_UInt32 severity);
typedef TNC_Result (*TNC_7351_TNCS_ProvidePolicyRecommendationPointer)(
    TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_UInt32 policyID,
    TNC_IMV_Action_Recommendation recommendation, TNC_IMV_Evaluation_Result evaluation);
typedef TNC_Result (*TNC_7351_TNCS_GetPolicyAttributePointer)(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                                              TNC_UInt32 policyID, TNC_AttributeID attributeID,
                                                              TNC_UInt32 bufferLength, TNC_BufferReference buffer,
                                                              TNC_UInt32 *pOutValueLength);
typedef TNC_Result (*TNC_7351_TNCS_SetPolicyAttributePointer)(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                                              TNC_UInt32 policyID, TNC_AttributeID attributeID,
                                                              TNC_UInt32 bufferLength, TNC_BufferReference buffer);


TNC_Result TNC_7351_TNCS_GetAttribute(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_AttributeID attributeID,
                                      TNC_UInt32 bufferLength, TNC_BufferReference buffer,
                                      TNC_UInt32 *pOutValueLength);
TNC_Result TNC_7351_TNCS_SetAttribute(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_AttributeID attributeID,
                                      TNC_UInt32 bufferLength, TNC_BufferReference buffer);
TNC_Result TNC_7351_TNCS_LogMessage(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_UInt32 messageFormat,
                                    const void *message, TNC_BufferReference data, TNC_UInt32 dataLength,
                                    const char *source, TNC_UInt32 severity);
TNC_Result TNC_7351_TNCS_ProvidePolicyRecommendation(TNC_IMVID imvID, TNC_ConnectionID connectionID,
                                                     TNC_UInt32 policyID,
                                                     TNC_IMV_Action_Recommendation recommendation,
                                                     TNC_IMV_Evaluation_Result evaluation);
TNC_Result TNC_7351_TNCS_GetPolicyAttribute(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_UInt32 policyID,
                                            TNC_AttributeID attributeID, TNC_UInt32 bufferLength,
                                            TNC_BufferReference buffer, TNC_UInt32 *pOutValueLength);
TNC_Result TNC_7351_TNCS_SetPolicyAttribute(TNC_IMVID imvID, TNC_ConnectionID connectionID, TNC_UInt32 policyID,
                                            TNC_AttributeID attributeID, TNC_UInt32 bufferLength,
                                            TNC_BufferReference buffer);

#ifdef __cplusplus
}
#endif

#endif
