// The four operations of the service: the connection's client check, the engine call, and the
// copy of the engine's outputs into memory owned by the connection's gSOAP context.
#include "engine/engine_access.h"
#include "engine/handshake_memory_budget.h"
#include "foundation/qlf_array.h"
#include "foundation/qlf_dumb_string.h"
#include "foundation/qlf_ref_ptr_array.h"
#include "soap/client_check.h"
#include "soap/soapH.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Taken by the runtime as end of input: no reply, the connection is closed.
constexpr int kNoEngine = SOAP_EOF;
// What a handshake keeps for its whole life, far above any real value: the user name and the
// language, and the IMV information its rules are read from.
constexpr size_t kMaxHandshakeText = 4096;
constexpr int kMaxImvInformation = 1 << 20;

// A copy of a request blob; a null pointer or a size of 0 or less gives an empty array.
qlfArray<unsigned char> CopyIn(const xsd__base64Binary& blob)
{
    qlfArray<unsigned char> bytes;
    if (blob.__ptr != nullptr && blob.__size > 0)
        bytes.assign(blob.__ptr, static_cast<uint32_t>(blob.__size));
    return bytes;
}

// A context block for count elements; null when the size cannot be represented or the
// context has no memory. Zero elements give the runtime's non-null empty block.
void* AllocateElements(struct soap* soap, uint32_t count, size_t elementSize)
{
    if (count > static_cast<uint32_t>(INT_MAX) || count > SIZE_MAX / elementSize)
        return nullptr;
    return soap_malloc(soap, size_t{count} * elementSize);
}

// The runtime's out-of-memory error: a fault in place of a response that lacks its copy.
int OutOfMemory(struct soap* soap)
{
    return soap->error = SOAP_EOM;
}

// The reply into the response's blob: SOAP_OK, or the out-of-memory error.
int CopyOut(struct soap* soap, const qlfArray<unsigned char>& reply, xsd__base64Binary& blob)
{
    void* block = AllocateElements(soap, reply.getSize(), 1);
    if (block == nullptr)
        return OutOfMemory(soap);
    if (!reply.isEmpty())
        std::memcpy(block, reply.getData(), reply.getSize());
    blob.__ptr = static_cast<unsigned char*>(block);
    blob.__size = static_cast<int>(reply.getSize());
    return SOAP_OK;
}

// One IMV description into a response item: SOAP_OK, or the out-of-memory error.
int CopyOut(struct soap* soap, const CImvInfo& info, ns__OxaImvInfo& item)
{
    soap_default_ns__OxaImvInfo(soap, &item);
    item.nImvState = info.nImvState;
    item.nImvID = info.nImvID;
    item.nImvFlags = static_cast<int>(info.nImvFlags);
    item.sImvName = soap_strdup(soap, info.sImvName.c_str());
    item.sImvPath = soap_strdup(soap, info.sImvPath.c_str());
    item.sImvDescription = soap_strdup(soap, info.sImvDescription.c_str());
    const qlfArray<uint32_t>& types = info.aImvMessageTypes;
    void* block = AllocateElements(soap, types.getSize(), sizeof(xsd__ulong));
    if (item.sImvName == nullptr || item.sImvPath == nullptr || item.sImvDescription == nullptr || block == nullptr)
        return OutOfMemory(soap);
    if (!types.isEmpty())
        std::memcpy(block, types.getData(), size_t{types.getSize()} * sizeof(xsd__ulong));
    item.aImvMessageTypes.__ptr = static_cast<xsd__ulong*>(block);
    item.aImvMessageTypes.__size = static_cast<int>(types.getSize());
    return SOAP_OK;
}

// The IMV list into the response's array, left absent when the list is empty.
int CopyOut(struct soap* soap, const qlfRefPtrArray<CImvInfo>& infos, ns__OxaImvInfoArray& array)
{
    if (infos.isEmpty())
        return SOAP_OK;
    auto* items = static_cast<ns__OxaImvInfo*>(AllocateElements(soap, infos.getSize(), sizeof(ns__OxaImvInfo)));
    if (items == nullptr)
        return OutOfMemory(soap);
    for (uint32_t i = 0; i < infos.getSize(); ++i) {
        if (CopyOut(soap, *infos[i], items[i]) != SOAP_OK)
            return soap->error;
    }
    array.__ptr = items;
    array.__size = static_cast<int>(infos.getSize());
    return SOAP_OK;
}

// A sender fault naming the member that is over its bound; SOAP_OK when none is.
int RefuseOversized(struct soap* soap, const char* userName, const char* language,
                    const xsd__base64Binary& imvInformation)
{
    const char* member = nullptr;
    size_t bound = kMaxHandshakeText;
    if (userName != nullptr && std::strlen(userName) > kMaxHandshakeText)
        member = "strUserName";
    else if (language != nullptr && std::strlen(language) > kMaxHandshakeText)
        member = "strLanguage";
    else if (imvInformation.__size > kMaxImvInformation) {
        member = "strBinaryIMVInfo";
        bound = kMaxImvInformation;
    }
    if (member == nullptr)
        return SOAP_OK;
    char text[64];
    std::snprintf(text, sizeof text, "%s is longer than %zu bytes", member, bound);
    // The runtime keeps the pointer: the text lives in the context.
    return soap_sender_fault(soap, soap_strdup(soap, text), nullptr);
}

// The server's fault for a handshake that the live handshakes' memory budget has no room for; the
// appliance may try again once some have ended.
int RefuseForMemory(struct soap* soap)
{
    char text[96];
    std::snprintf(text, sizeof text, "the live handshakes would hold more than %llu bytes with this one",
                  static_cast<unsigned long long>(handshakeMemoryBudget.Limit()));
    return soap_receiver_fault(soap, soap_strdup(soap, text), nullptr);
}

// The client check and the engine reference every operation starts with: SOAP_OK with the
// engine held, or the handler's result.
int BeginOperation(struct soap* soap, qlfRefPtr<CVerimondServerEngine>& engine)
{
    if (!AuthenticateConnection(soap))
        return kClientRefused;
    if (!AcquireEngine(engine))
        return kNoEngine;
    return SOAP_OK;
}

}  // namespace

int ns__GetImvInfo(struct soap* soap, void*, struct ns__GetImvInfoResponse* response)
{
    qlfRefPtr<CVerimondServerEngine> engine;
    if (const int refused = BeginOperation(soap, engine); refused != SOAP_OK)
        return refused;
    qlfRefPtrArray<CImvInfo> infos;
    response->nTncResult = engine->GetImvInfo(infos, &response->nOutImvListVersionNumber);
    if (response->nTncResult != 0)
        return SOAP_OK;
    return CopyOut(soap, infos, response->oxaImvInfoArray);
}

int ns__BeginHandshake(struct soap* soap, unsigned int nImvListVersionNumber, char* strUserName, char* strLanguage,
                       struct xsd__base64Binary strBinaryIMVInfo, struct xsd__base64Binary strBinaryMessageBatch,
                       struct ns__BeginHandshakeResponse* response)
{
    qlfRefPtr<CVerimondServerEngine> engine;
    if (const int refused = BeginOperation(soap, engine); refused != SOAP_OK)
        return refused;
    if (const int oversized = RefuseOversized(soap, strUserName, strLanguage, strBinaryIMVInfo); oversized != SOAP_OK)
        return oversized;
    qlfArray<unsigned char> reply;
    {
        qlfDumbStringImp<char> userName;
        userName = strUserName;
        qlfDumbStringImp<char> language;
        language = strLanguage;
        response->nTncResult = engine->BeginHandshake(
            nImvListVersionNumber, userName, language, CopyIn(strBinaryIMVInfo), CopyIn(strBinaryMessageBatch),
            &response->nConnectionID, &response->nOutImvListVersionNumber, reply);
    }
    if (response->nTncResult == kResultHandshakeMemoryFull)
        return RefuseForMemory(soap);
    if (response->nTncResult != 0)
        return SOAP_OK;
    return CopyOut(soap, reply, response->strBinaryVerimondServerResponse);
}

int ns__ReceiveMessage(struct soap* soap, unsigned int nConnectionID, struct xsd__base64Binary strBinaryMessage,
                       struct ns__ReceiveMessageResponse* response)
{
    qlfRefPtr<CVerimondServerEngine> engine;
    if (const int refused = BeginOperation(soap, engine); refused != SOAP_OK)
        return refused;
    qlfArray<unsigned char> reply;
    response->nTncResult = engine->ReceiveMessage(nConnectionID, CopyIn(strBinaryMessage),
                                                  &response->nOutImvListVersionNumber, reply);
    if (response->nTncResult != 0)
        return SOAP_OK;
    return CopyOut(soap, reply, response->strBinaryVerimondServerResponse);
}

int ns__NotifyConnectionChange(struct soap* soap, unsigned int connectionID, unsigned int newState,
                               struct xsd__base64Binary strBinaryPolicyAttributes,
                               struct ns__NotifyConnectionChangeResponse* response)
{
    qlfRefPtr<CVerimondServerEngine> engine;
    if (const int refused = BeginOperation(soap, engine); refused != SOAP_OK)
        return refused;
    qlfArray<unsigned char> reply;
    response->nTncResult = engine->NotifyConnectionChange(connectionID, newState, CopyIn(strBinaryPolicyAttributes),
                                                          &response->nOutImvListVersionNumber, reply);
    if (response->nTncResult != 0)
        return SOAP_OK;
    return CopyOut(soap, reply, response->strBinaryVerimondServerResponse);
}
