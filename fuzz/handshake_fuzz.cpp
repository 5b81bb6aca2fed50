// Runs whole in-process handshakes from arbitrary bytes: IMV information and a first batch into
// BeginHandshake, a second batch into ReceiveMessage, then DELETE. Two in-process IMVs take every
// message type, answer each message and give a recommendation when asked. Every reply must be
// well-formed to its last byte in every container, carry exactly the messages that the IMVs
// sent, in order, give each fixed-size value its 4 bytes, and the connection must be gone at
// the end.
//
// Input: a 2-byte big-endian length of the IMV information, a 2-byte length of the first batch,
// the IMV information, the first batch, and the rest as the second batch.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/avp_codes.h"
#include "engine/avp_reader.h"
#include "engine/big_endian.h"
#include "engine/tnc_connection.h"
#include "engine/verimond_server_engine.h"
#include "foundation/qlf_array.h"
#include "foundation/qlf_dumb_string.h"
#include "foundation/qlf_ref_ptr.h"
#include "platform/registry/registry.h"

namespace {

CVerimondServerEngine* engine = nullptr;
char folder[] = "/tmp/vmd-handshake-fuzz-XXXXXX";
using Bytes = std::vector<unsigned char>;
// The payloads (type, then message) of the 3303 elements the IMVs queued in this round.
std::vector<Bytes> sent;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

extern "C" TNC_Result FuzzImvNotifyConnectionChange(TNC_IMVID, TNC_ConnectionID, TNC_ConnectionState)
{
    return TNC_RESULT_SUCCESS;
}

extern "C" TNC_Result FuzzImvReceiveMessage(TNC_IMVID imvId, TNC_ConnectionID connectionId,
                                            TNC_BufferReference message, TNC_UInt32 length,
                                            TNC_MessageType type)
{
    const uint32_t answered = length < 16 ? static_cast<uint32_t>(length) : 16;
    const uint32_t answerType = (static_cast<uint32_t>(type) & 0xFFFFFF00u) | 0x01;
    if (engine->SendMessage(static_cast<uint32_t>(imvId), static_cast<uint32_t>(connectionId), message, answered,
                            answerType) == TNC_RESULT_SUCCESS) {
        Bytes payload(4);
        StoreBigEndian32(payload.data(), answerType);
        payload.insert(payload.end(), message, message + answered);
        sent.push_back(payload);
    }
    return TNC_RESULT_SUCCESS;
}

extern "C" TNC_Result FuzzImvSolicitRecommendation(TNC_IMVID imvId, TNC_ConnectionID connectionId)
{
    return engine->ProvideRecommendation(static_cast<uint32_t>(imvId), static_cast<uint32_t>(connectionId),
                                         TNC_IMV_ACTION_RECOMMENDATION_ALLOW, TNC_IMV_EVALUATION_RESULT_COMPLIANT);
}

extern "C" TNC_Result FuzzImvBatchEnding(TNC_IMVID, TNC_ConnectionID)
{
    return TNC_RESULT_SUCCESS;
}

void AddImv(const char* name)
{
    qlfRefPtr<COxaImv> imv(new COxaImv);
    imv->pfnNotifyConnectionChange = FuzzImvNotifyConnectionChange;
    imv->pfnReceiveMessage = FuzzImvReceiveMessage;
    imv->pfnSolicitRecommendation = FuzzImvSolicitRecommendation;
    imv->pfnBatchEnding = FuzzImvBatchEnding;
    imv->info.nImvID = engine->imvs.getSize();
    imv->info.sImvName = name;
    imv->info.nImvState = kImvStateInitialized;
    imv->info.aImvMessageTypes.pushBack(0xFFFFFFFFu);
    engine->imvs.pushBack(imv.get());
}

// A list of whole elements to its last byte; each element is given to check.
template <typename ElementCheck>
void CheckList(const unsigned char* data, size_t size, ElementCheck check)
{
    AvpReader reader(data, size);
    size_t end = 0;
    while (reader.Next()) {
        end = reader.Offset();
        check(reader);
    }
    Check(end == size);
}

void CheckUInt32(const AvpReader& element)
{
    Check(element.PayloadLength() == 4);
}

// 3303 elements, each with a type.
void CheckMessages(const AvpReader& list)
{
    CheckList(list.Payload(), list.PayloadLength(), [](const AvpReader& message) {
        Check(message.Code() == kAvpCodeMessage && message.PayloadLength() >= 4);
    });
}

// A rule's 3317: its policy number, then 3320 and 3321 of 4 bytes, 3322 with messages, 3323.
void CheckRuleResult(const AvpReader& rule)
{
    Check(rule.Code() == kAvpCodePolicyRule && rule.PayloadLength() >= 4);
    CheckList(rule.Payload() + 4, rule.PayloadLength() - 4, [](const AvpReader& value) {
        if (value.Code() == kAvpCodeRecommendation || value.Code() == kAvpCodeEvaluation)
            CheckUInt32(value);
        else if (value.Code() == kAvpCodePolicyMessages)
            CheckMessages(value);
        else
            Check(value.Code() == kAvpCodeReason);
    });
}

// The reply of a round: at most one 19 whose 3300s hold exactly what the IMVs sent, then a
// 3315 per IMV entry with its 3316 and rules.
void CheckReply(const qlfArray<unsigned char>& reply)
{
    size_t delivered = 0;
    CheckList(reply.getData(), reply.getSize(), [&](const AvpReader& element) {
        if (element.Code() == kAvpCodeReplyMessages) {
            CheckList(element.Payload(), element.PayloadLength(), [&](const AvpReader& batch) {
                Check(batch.Code() == kAvpCodeMessageBatch);
                CheckList(batch.Payload(), batch.PayloadLength(), [&](const AvpReader& message) {
                    Check(delivered < sent.size() && message.PayloadLength() == sent[delivered].size() &&
                          std::memcmp(message.Payload(), sent[delivered].data(), sent[delivered].size()) == 0);
                    ++delivered;
                });
            });
            return;
        }
        Check(element.Code() == kAvpCodeImv);
        CheckList(element.Payload(), element.PayloadLength(), [](const AvpReader& child) {
            if (child.Code() == kAvpCodeImvId)
                CheckUInt32(child);
            else
                CheckRuleResult(child);
        });
    });
    Check(delivered == sent.size());
}

qlfArray<unsigned char> Slice(const uint8_t* data, size_t size)
{
    qlfArray<unsigned char> bytes;
    bytes.assign(data, static_cast<uint32_t>(size));
    return bytes;
}

uint16_t Length16(const uint8_t* data)
{
    return static_cast<uint16_t>(data[0] << 8 | data[1]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Its own store and working folder, gone at exit; only level-0 lines reach the log.
    Check(mkdtemp(folder) != nullptr && chdir(folder) == 0);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    setenv("VERIMOND_REGISTRY", (std::string(folder) + "/registry.db").c_str(), 1);
    HKEY key = nullptr;
    Check(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server", 0, nullptr,
                          REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS);
    const DWORD kLevel = 0;
    RegSetValueExA(key, "LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kLevel), sizeof kLevel);
    RegCloseKey(key);

    engine = new CVerimondServerEngine;
    qlfRefPtr<CTncConnection> placeholder(new CTncConnection(0, TNC_CONNECTION_STATE_CREATE));
    engine->connections.resize(1);
    engine->connections.setAt(0, placeholder.get());
    AddImv("FuzzImvA");
    AddImv("FuzzImvB");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    size_t informationLength = Length16(data);
    size_t firstBatchLength = Length16(data + 2);
    data += 4;
    size -= 4;
    informationLength = informationLength < size ? informationLength : size;
    firstBatchLength = firstBatchLength < size - informationLength ? firstBatchLength : size - informationLength;
    const qlfArray<unsigned char> information = Slice(data, informationLength);
    const qlfArray<unsigned char> firstBatch = Slice(data + informationLength, firstBatchLength);
    const size_t rest = informationLength + firstBatchLength;
    const qlfArray<unsigned char> secondBatch = Slice(data + rest, size - rest);

    qlfDumbStringImp<char> user;
    user = "user";
    qlfDumbStringImp<char> language;
    language = "en";
    uint32_t connectionId = 0;
    uint32_t version = 0;
    qlfArray<unsigned char> reply;
    sent.clear();
    if (engine->BeginHandshake(0, user, language, information, firstBatch, &connectionId, &version, reply) !=
        TNC_RESULT_SUCCESS)
        return 0;
    CheckReply(reply);

    reply.clear();
    sent.clear();
    if (engine->ReceiveMessage(connectionId, secondBatch, &version, reply) == TNC_RESULT_SUCCESS)
        CheckReply(reply);

    reply.clear();
    const qlfArray<unsigned char> kNoAttributes;
    engine->NotifyConnectionChange(connectionId, TNC_CONNECTION_STATE_DELETE, kNoAttributes, &version, reply);
    qlfRefPtr<CTncConnection> gone;
    Check(engine->LookUpConnection(connectionId, gone) == TNC_RESULT_INVALID_PARAMETER);
    return 0;
}
