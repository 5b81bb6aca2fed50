/*
 * Implements the four gSOAP service operations as recording handlers. Each handler counts the
 * call, appends its request arguments to the shared serviceStub's numbers, texts and blobs in
 * parameter order, and then fills its response from the answer fields a test stored there
 * beforehand. Strings and blobs are kept as optionals, so a null pointer stays distinct from an
 * empty value. Reply blobs and IMV arrays are copied into soap_malloc memory owned by the soap
 * context, so soap_end releases them, not the stub. Because serviceStub is global state that every
 * request changes, a test resets it before each request.
 */
#include "tests/soap/service_stub.h"

#include <cstring>

// The one object that handlers read their answers from and write recorded requests into; tests
// clear it by assigning {}.
ServiceStub serviceStub;

namespace {

void Record(const char* operation)
{
    ++serviceStub.calls;
    // Only the latest operation name is kept while calls keeps counting, so two requests in a row
    // leave calls at 2 and the second name here.
    serviceStub.operation = operation;
}

void RecordText(const char* text)
{
    serviceStub.texts.push_back(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
}

void RecordBlob(const xsd__base64Binary& blob)
{
    // A null __ptr is recorded as nullopt whatever __size says, so a test can tell an absent
    // element from a zero-length one.
    if (blob.__ptr == nullptr)
        serviceStub.blobs.emplace_back(std::nullopt);
    else
        serviceStub.blobs.emplace_back(Bytes(blob.__ptr, blob.__ptr + blob.__size));
}

void* CopyIn(struct soap* soap, const void* bytes, size_t length)
{
    // The block belongs to the soap context. The copy is skipped for length 0, where the source
    // may be the null data() of an empty vector.
    void* block = soap_malloc(soap, length);
    if (length != 0)
        std::memcpy(block, bytes, length);
    return block;
}

// The three operations that answer with a reply blob.
template <typename Response>
int AnswerWithReply(struct soap* soap, Response* response)
{
    response->nTncResult = serviceStub.tncResult;
    response->nOutImvListVersionNumber = serviceStub.version;
    // With reply unset, the response blob keeps whatever the caller put there; an empty vector
    // gives a zero-length block with __size 0.
    if (serviceStub.reply) {
        xsd__base64Binary& reply = response->strBinaryVerimondServerResponse;
        reply.__ptr = static_cast<unsigned char*>(CopyIn(soap, serviceStub.reply->data(), serviceStub.reply->size()));
        reply.__size = static_cast<int>(serviceStub.reply->size());
    }
    return serviceStub.result;
}

// Every IMV without message types gets the same 0-byte block.
void AnswerImvs(struct soap* soap, ns__OxaImvInfoArray& array)
{
    if (!serviceStub.imvs)
        return;
    const std::vector<StubImv>& imvs = *serviceStub.imvs;
    array.__ptr = static_cast<ns__OxaImvInfo*>(soap_malloc(soap, imvs.size() * sizeof(ns__OxaImvInfo)));
    array.__size = static_cast<int>(imvs.size());
    void* emptyTypes = soap_malloc(soap, 0);
    for (size_t i = 0; i < imvs.size(); ++i) {
        ns__OxaImvInfo& item = array.__ptr[i];
        // Defaulting first gives the fields not set below, including aImvMessageTypes when its
        // list is absent, gSOAP's defaults instead of soap_malloc's uninitialised bytes.
        soap_default_ns__OxaImvInfo(soap, &item);
        item.nImvState = imvs[i].state;
        item.nImvID = imvs[i].id;
        item.sImvName = soap_strdup(soap, imvs[i].name.c_str());
        item.sImvPath = soap_strdup(soap, imvs[i].path.c_str());
        item.sImvDescription = soap_strdup(soap, imvs[i].description.c_str());
        item.nImvFlags = imvs[i].flags;
        if (imvs[i].messageTypesAbsent)
            continue;
        const std::vector<uint32_t>& types = imvs[i].messageTypes;
        // The copy is sized in bytes, so three message types take 3 × 4 = 12 bytes, while __size
        // below counts entries (3).
        item.aImvMessageTypes.__ptr = static_cast<unsigned int*>(
            types.empty() ? emptyTypes : CopyIn(soap, types.data(), types.size() * sizeof(uint32_t)));
        item.aImvMessageTypes.__size = static_cast<int>(types.size());
    }
}

}  // namespace

int ns__GetImvInfo(struct soap* soap, void*, struct ns__GetImvInfoResponse* response)
{
    Record("GetImvInfo");
    response->nTncResult = serviceStub.tncResult;
    response->nOutImvListVersionNumber = serviceStub.version;
    AnswerImvs(soap, response->oxaImvInfoArray);
    return serviceStub.result;
}

int ns__BeginHandshake(struct soap* soap, unsigned int nImvListVersionNumber, char* strUserName, char* strLanguage,
                       struct xsd__base64Binary strBinaryIMVInfo, struct xsd__base64Binary strBinaryMessageBatch,
                       struct ns__BeginHandshakeResponse* response)
{
    Record("BeginHandshake");
    // Recorded in parameter order: one number, then the user name and language as texts 0 and 1,
    // then the IMV info and message batch as blobs 0 and 1.
    serviceStub.numbers.push_back(nImvListVersionNumber);
    RecordText(strUserName);
    RecordText(strLanguage);
    RecordBlob(strBinaryIMVInfo);
    RecordBlob(strBinaryMessageBatch);
    response->nConnectionID = serviceStub.connectionId;
    return AnswerWithReply(soap, response);
}

int ns__ReceiveMessage(struct soap* soap, unsigned int nConnectionID, struct xsd__base64Binary strBinaryMessage,
                       struct ns__ReceiveMessageResponse* response)
{
    Record("ReceiveMessage");
    serviceStub.numbers.push_back(nConnectionID);
    RecordBlob(strBinaryMessage);
    return AnswerWithReply(soap, response);
}

int ns__NotifyConnectionChange(struct soap* soap, unsigned int connectionID, unsigned int newState,
                               struct xsd__base64Binary strBinaryPolicyAttributes,
                               struct ns__NotifyConnectionChangeResponse* response)
{
    Record("NotifyConnectionChange");
    // The connection comes before the new state, so a test finds them at numbers[0] and
    // numbers[1].
    serviceStub.numbers.push_back(connectionID);
    serviceStub.numbers.push_back(newState);
    RecordBlob(strBinaryPolicyAttributes);
    return AnswerWithReply(soap, response);
}
