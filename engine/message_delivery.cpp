// One round of a handshake: the batch's messages go to the IMVs that accept their types, the
// IMVs hear that the batch ended, and the reply carries either the messages they queued meanwhile
// (the handshake goes on) or, after the solicitation, every rule's results (it is complete).
#include <cstdint>

#include "engine/avp_codes.h"
#include "engine/avp_reader.h"
#include "engine/avp_writer.h"
#include "engine/big_endian.h"
#include "engine/engine_log.h"
#include "engine/message_type.h"
#include "engine/verimond_server_engine.h"
#include "foundation/server_log.h"

namespace {

// Whether a type the IMV reported takes a message of messageType; in the reported type,
// vendor ID 0xFFFFFF and subtype 0xFF match anything.
bool TypeAccepts(uint32_t reported, uint32_t messageType)
{
    const uint32_t vendorId = TncMessageVendorId(reported);
    const uint32_t subtype = TncMessageSubtype(reported);
    return (vendorId == TNC_VENDORID_ANY || vendorId == TncMessageVendorId(messageType)) &&
           (subtype == TNC_SUBTYPE_ANY || subtype == TncMessageSubtype(messageType));
}

bool AnyTypeAccepts(const qlfArray<uint32_t>& reported, uint32_t messageType)
{
    for (uint32_t type : reported) {
        if (TypeAccepts(type, messageType))
            return true;
    }
    return false;
}

void LogRoundStart(uint32_t connectionId, const qlfArray<unsigned char>& batch)
{
    WriteLog(kEngineLogTag, 10, "Ardentis: TNC ReceiveMessage: Connection ID %lu, Length %d.",
             LogNumber(connectionId), static_cast<int>(batch.getSize()));
}

void WriteUInt32Avp(AvpWriter& writer, uint32_t code, uint32_t value)
{
    unsigned char bytes[4];
    StoreBigEndian32(bytes, value);
    writer.WriteAvp(code, kAvpFlagsWritten, kAvpVendor, bytes, sizeof bytes);
}

// A rule's result block: 3317 { number, 3320, 3321, 3322 { its policy messages }, 3323 }. The
// rule's lock held.
void AppendRuleResult(const CVigilorRule& rule, AvpWriter& writer)
{
    unsigned char policyNumber[4];
    StoreBigEndian32(policyNumber, rule.policyNumber);
    writer.OpenContainer(kAvpCodePolicyRule);
    writer.WriteRaw(policyNumber, sizeof policyNumber);
    WriteUInt32Avp(writer, kAvpCodeRecommendation, rule.recommendation);
    WriteUInt32Avp(writer, kAvpCodeEvaluation, rule.evaluation);
    writer.WriteAvp(kAvpCodePolicyMessages, kAvpFlagsWritten, kAvpVendor, rule.messageWriter.Data(),
                    rule.messageWriter.WritePosition());
    writer.WriteAvp(kAvpCodeReason, kAvpFlagsWritten, kAvpVendor, rule.reason.c_str(), rule.reason.getLength());
    writer.CloseContainer();
}

// The length of the result block AppendRuleResult writes: 3317 header and policy number, 3320
// and 3321, 3322 with the messages, 3323 with the reason. The rule's lock held.
uint64_t RuleResultLength(const CVigilorRule& rule)
{
    return kAvpVendorHeaderLength + 4 + 2 * (kAvpVendorHeaderLength + 4) + kAvpVendorHeaderLength +
           rule.messageWriter.WritePosition() + kAvpVendorHeaderLength + AvpPaddedLength(rule.reason.getLength());
}

// Re-writes each 3300 that the IMVs queued as a child of the 19 that opens a multi-round reply.
void AppendQueuedBatches(const AvpWriter& queue, AvpWriter& writer)
{
    writer.OpenContainer(kAvpCodeReplyMessages);
    AvpReader queued(queue.Data(), queue.WritePosition());
    while (queued.Next()) {
        if (queued.Code() == kAvpCodeMessageBatch && queued.Vendor() == kAvpVendor)
            writer.WriteAvp(kAvpCodeMessageBatch, kAvpFlagsWritten, kAvpVendor, queued.Payload(),
                            queued.PayloadLength());
    }
    writer.CloseContainer();
}

// Appends a reply the writer built; a reply that outgrew an AVP length is refused whole.
uint32_t HandOverReply(const AvpWriter& writer, uint32_t connectionId, qlfArray<unsigned char>& reply)
{
    if (writer.Overflowed()) {
        WriteLog(kEngineLogTag, 0, "Ardentis: [Connection ID: %lu] Reply exceeds the AVP length limit. Nothing sent.",
                 LogNumber(connectionId));
        return TNC_RESULT_OTHER;
    }
    reply.append(writer.Data(), writer.WritePosition());
    return TNC_RESULT_SUCCESS;
}

// Logs a failed answer of an IMV entry point; TNC_RESULT_FATAL disables the IMV.
void HandleImvAnswer(CVerimondServerEngine& engine, COxaImv& imv, uint32_t connectionId, const char* entryPoint,
                     TNC_Result answer)
{
    if (answer == TNC_RESULT_SUCCESS)
        return;
    WriteLog(kEngineLogTag, 3, "Ardentis: [Connection ID: %lu] IMV returned error (%s): %lu", LogNumber(connectionId),
             entryPoint, answer);
    if (answer == TNC_RESULT_FATAL)
        engine.DisableFailedImv(imv);
}

// The end of a round whose connection left its slot during the round: no IMV hears of it again.
uint32_t EndRoundOfRemovedConnection()
{
    WriteLog(kEngineLogTag, 0, "ReceiveMessage: Invalid Connection ID.");
    return TNC_RESULT_INVALID_PARAMETER;
}

// Delivery and batch ending of one round, on the round's copy of the connection's IMV list.
// Every IMV is called with no lock held; delivering is set only around each pass. Once the
// connection has left its slot (an IMV's call may delete it), no IMV is called again.
class BatchDelivery {
public:
    BatchDelivery(CVerimondServerEngine& engine, CTncConnection& connection, const qlfRefPtrArray<COxaImv>& imvs)
        : engine(engine), connection(connection), connectionId(connection.connectionId), imvs(imvs)
    {
    }

    // Delivers every message of the batch in order; gives the number of messages.
    long DeliverBatch(const qlfArray<unsigned char>& batch)
    {
        long count = 0;
        AvpReader outer(batch.getData(), batch.getSize());
        while (!removed && outer.Next()) {
            WriteLog(kEngineLogTag, 10, "Ardentis: TNC Parser outer: %lu", LogNumber(outer.Code()));
            if (outer.Code() != kAvpCodeMessageBatch)
                continue;
            AvpReader inner(outer.Payload(), outer.PayloadLength());
            while (!removed && inner.Next()) {
                WriteLog(kEngineLogTag, 10, "Ardentis: TNC Message Inner: %lu", LogNumber(inner.Code()));
                if (inner.Code() != kAvpCodeMessage || inner.Vendor() != kAvpVendor || inner.PayloadLength() < 4)
                    continue;
                ++count;
                DeliverMessage(LoadBigEndian32(inner.Payload()), inner.Payload() + 4, inner.PayloadLength() - 4);
            }
        }
        return count;
    }

    // Tells the initialised IMVs that the batch ended, when it held a message. An empty batch
    // is not delivering: what an IMV sent meanwhile would go unanswered.
    void EndBatch(long count)
    {
        WriteLog(kEngineLogTag, 10, "Ardentis: Number of TNC messages processed: %ld", count);
        if (count < 1 || removed)
            return;
        SetDelivering(true);
        TellBatchEnded();
        SetDelivering(false);
    }

    // Whether the connection left its slot during the round.
    bool Removed() const { return removed; }

private:
    // Checked before each IMV call.
    bool StillInItsSlot()
    {
        removed = removed || !engine.HoldsItsSlot(connection);
        return !removed;
    }

    void TellBatchEnded()
    {
        for (COxaImv* imv : imvs) {
            uint32_t imvId = 0;
            {
                qlfCriticalSectionLock imvObjectLock(imv->lock);
                if (imv->info.nImvState != kImvStateInitialized || imv->pfnBatchEnding == nullptr)
                    continue;
                imvId = imv->info.nImvID;
            }
            if (!StillInItsSlot())
                return;
            WriteLog(kEngineLogTag, 10, "Ardentis: [Connection ID: %lu] Indicating TNC Message Batch Ending to IMV: %s",
                     LogNumber(connectionId), imv->info.sImvName.c_str());
            HandleImvAnswer(engine, *imv, connectionId, "TNC_IMV_BatchEnding", imv->pfnBatchEnding(imvId, connectionId));
        }
    }

    void SetDelivering(bool delivering)
    {
        qlfCriticalSectionLock connectionLock(connection.lock);
        connection.delivering = delivering;
    }

    // Each IMV sees the message at most once, however many of its types match.
    void DeliverMessage(uint32_t messageType, const unsigned char* body, uint32_t bodyLength)
    {
        SetDelivering(true);
        for (COxaImv* imv : imvs) {
            uint32_t imvId = 0;
            bool initialized = false;
            bool accepted = false;
            {
                qlfCriticalSectionLock imvObjectLock(imv->lock);
                initialized = imv->info.nImvState == kImvStateInitialized;
                accepted = initialized && imv->pfnReceiveMessage != nullptr &&
                           AnyTypeAccepts(imv->info.aImvMessageTypes, messageType);
                imvId = imv->info.nImvID;
            }
            if (!initialized) {
                WriteLog(kEngineLogTag, 10, "Ardentis: [IMV: %s] Not initialized, will not receive messages",
                         imv->info.sImvName.c_str());
                continue;
            }
            if (!accepted)
                continue;
            if (!StillInItsSlot())
                break;
            WriteLog(kEngineLogTag, 8,
                     "Ardentis: [Connection ID: %lu] TNC Message Payload of Message Type: %lu being passed to IMV: %s",
                     LogNumber(connectionId), LogNumber(messageType), imv->info.sImvName.c_str());
            // The body points into the request's batch; IMVs take it as read only.
            const TNC_Result answer = imv->pfnReceiveMessage(imvId, connectionId, const_cast<unsigned char*>(body),
                                                             bodyLength, messageType);
            HandleImvAnswer(engine, *imv, connectionId, "TNC_IMV_RecieveMessage", answer);
        }
        SetDelivering(false);
    }

    CVerimondServerEngine& engine;
    CTncConnection& connection;
    const uint32_t connectionId;
    const qlfRefPtrArray<COxaImv>& imvs;
    bool removed = false;
};

}  // namespace

uint32_t CVerimondServerEngine::ReceiveMessage(uint32_t connectionId, const qlfArray<unsigned char>& batch,
                                               uint32_t* outImvListVersion, qlfArray<unsigned char>& reply)
{
    qlfRefPtr<CTncConnection> connection;
    if (LookUpConnection(connectionId, connection) != TNC_RESULT_SUCCESS) {
        LogRoundStart(connectionId, batch);
        WriteLog(kEngineLogTag, 0, "ReceiveMessage: Invalid Connection ID.");
        return TNC_RESULT_INVALID_PARAMETER;
    }
    return ReceiveMessage(*connection, batch, outImvListVersion, reply);
}

uint32_t CVerimondServerEngine::ReceiveMessage(CTncConnection& connection, const qlfArray<unsigned char>& batch,
                                               uint32_t* outImvListVersion, qlfArray<unsigned char>& reply)
{
    const uint32_t connectionId = connection.connectionId;
    LogRoundStart(connectionId, batch);
    qlfCriticalSectionLock round(connection.roundLock);

    qlfRefPtrArray<COxaImv> imvs;
    bool complete = false;
    {
        qlfCriticalSectionLock connectionLock(connection.lock);
        imvs = connection.imvs;
        complete = connection.handshakeComplete;
    }
    WriteImvListVersion(outImvListVersion);
    if (complete) {
        WriteLog(kEngineLogTag, 8, "Ardentis: TNC handshakecomplete");
        return TNC_RESULT_SUCCESS;
    }

    // A DELETE during the HANDSHAKE notification of a new connection leaves nothing to deliver to.
    if (!HoldsItsSlot(connection))
        return EndRoundOfRemovedConnection();
    BatchDelivery delivery(*this, connection, imvs);
    const long count = delivery.DeliverBatch(batch);
    delivery.EndBatch(count);
    if (delivery.Removed())
        return EndRoundOfRemovedConnection();

    AvpWriter writer;
    bool multiRound = false;
    {
        qlfCriticalSectionLock connectionLock(connection.lock);
        multiRound = count >= 1 && connection.batchWriter.HasOpenContainer();
        if (multiRound) {
            connection.batchWriter.CloseContainer();
            AppendQueuedBatches(connection.batchWriter, writer);
            connection.batchWriter.Reset();
        }
    }
    if (multiRound) {
        AppendPolicyResults(connection, writer);
        WriteLog(kEngineLogTag, 8,
                 "Ardentis: [Connection ID: %lu] Multi-Round Handshake in Progress. Sending TNC Message Batch to Client.",
                 LogNumber(connectionId));
        return HandOverReply(writer, connectionId, reply);
    }

    WriteLog(kEngineLogTag, 10, "Ardentis: [Connection ID: %lu] No messages to send. Calling SolicitRecommendation.",
             LogNumber(connectionId));
    const uint32_t solicited = SolicitRecommendation(connection);
    if (!HoldsItsSlot(connection))
        return EndRoundOfRemovedConnection();
    if (solicited != TNC_RESULT_SUCCESS) {
        RemoveConnection(connectionId, &connection);
        WriteLog(kEngineLogTag, 3, "Ardentis: [Connection ID: %lu] SolicitRecommendation returned error.",
                 LogNumber(connectionId));
        return solicited;
    }
    AppendPolicyResults(connection, writer);
    const uint32_t result = HandOverReply(writer, connectionId, reply);
    if (result == TNC_RESULT_SUCCESS) {
        qlfCriticalSectionLock connectionLock(connection.lock);
        connection.handshakeComplete = true;
    }
    return result;
}

uint32_t CVerimondServerEngine::SolicitRecommendation(uint32_t connectionId)
{
    qlfRefPtr<CTncConnection> connection;
    if (LookUpConnection(connectionId, connection) != TNC_RESULT_SUCCESS) {
        WriteLog(kEngineLogTag, 10, "Ardentis: [Connection ID: %lu] SolicitRecommendation.", LogNumber(connectionId));
        return TNC_RESULT_INVALID_PARAMETER;
    }
    return SolicitRecommendation(*connection);
}

uint32_t CVerimondServerEngine::SolicitRecommendation(CTncConnection& connection)
{
    const uint32_t connectionId = connection.connectionId;
    WriteLog(kEngineLogTag, 10, "Ardentis: [Connection ID: %lu] SolicitRecommendation.", LogNumber(connectionId));
    // The IMV list is fixed once the connection is in the table; the locks are taken anew for
    // each IMV because each is released for the call. An IMV's call may delete the connection:
    // the IMVs after it are not asked then.
    for (COxaImv* imv : connection.imvs) {
        uint32_t imvId = 0;
        {
            qlfCriticalSectionLock connectionLock(connection.lock);
            qlfCriticalSectionLock imvObjectLock(imv->lock);
            if (imv->pfnSolicitRecommendation == nullptr)
                return TNC_RESULT_FATAL;
            if (imv->info.nImvState != kImvStateInitialized)
                continue;
            imvId = imv->info.nImvID;
            if (AllRulesHaveRecommendation(*imv, connection)) {
                WriteLog(kEngineLogTag, 10,
                         "Ardentis: Solicit not called, recommendation already set [Connection ID: %lu, IMV: %d]",
                         LogNumber(connectionId), static_cast<int>(imvId));
                continue;
            }
        }
        if (!HoldsItsSlot(connection))
            return TNC_RESULT_INVALID_PARAMETER;
        HandleImvAnswer(*this, *imv, connectionId, "TNC_IMV_SolicitRecommendation",
                        imv->pfnSolicitRecommendation(imvId, connectionId));
    }
    return TNC_RESULT_SUCCESS;
}

bool CVerimondServerEngine::AllRulesHaveRecommendation(const COxaImv& imv, CTncConnection& connection)
{
    for (CVigilorRule* rule : connection.rules) {
        if (rule->imvId != imv.info.nImvID)
            continue;
        qlfCriticalSectionLock ruleLock(rule->lock);
        if (rule->recommendation == TNC_IMV_ACTION_RECOMMENDATION_NO_RECOMMENDATION)
            return false;
    }
    return true;
}

bool CVerimondServerEngine::PolicyMessageFits(CTncConnection& connection, const CVigilorRule& rule,
                                              uint32_t payloadLength)
{
    return ResultBlockFits(connection, rule, static_cast<int64_t>(kAvpVendorHeaderLength + AvpPaddedLength(payloadLength)));
}

uint32_t CVerimondServerEngine::ReplaceReason(CTncConnection& connection, CVigilorRule& rule, const char* bytes,
                                              uint32_t length)
{
    // A reason that would make the reply unwritable is refused; the round goes on.
    qlfDumbStringImp<char> reason;
    reason.assign(bytes, length);
    if (!ResultBlockFits(connection, rule,
                         static_cast<int64_t>(AvpPaddedLength(reason.getLength())) -
                             static_cast<int64_t>(AvpPaddedLength(rule.reason.getLength()))))
        return TNC_RESULT_INVALID_PARAMETER;
    rule.reason = reason;
    return TNC_RESULT_SUCCESS;
}

bool CVerimondServerEngine::ResultBlockFits(CTncConnection& connection, const CVigilorRule& changed, int64_t growth)
{
    // The 3315 header and its 3316, and the rules' blocks. Rules change only under the connection's
    // lock, which the caller holds, so they are read without taking a rule lock while the caller
    // holds one.
    int64_t length = kAvpVendorHeaderLength + kAvpVendorHeaderLength + 4;
    for (const CVigilorRule* rule : connection.rules) {
        if (rule->imvId == changed.imvId)
            length += static_cast<int64_t>(RuleResultLength(*rule));
    }
    return length + growth <= static_cast<int64_t>(kAvpMaxLength);
}

uint32_t CVerimondServerEngine::AppendPolicyResults(CTncConnection& connection, AvpWriter& writer)
{
    qlfCriticalSectionLock connectionLock(connection.lock);
    for (CImvConnectionInfo* record : connection.imvInfos) {
        qlfCriticalSectionLock recordLock(record->lock);
        unsigned char imvId[4];
        StoreBigEndian32(imvId, record->imvId);
        writer.OpenContainer(kAvpCodeImv);
        writer.WriteHeader(kAvpCodeImvId, kAvpFlagsWritten, kAvpVendor, sizeof imvId);
        writer.WriteRaw(imvId, sizeof imvId);
        for (CVigilorRule* rule : connection.rules) {
            if (rule->imvId != record->imvId)
                continue;
            qlfCriticalSectionLock ruleLock(rule->lock);
            AppendRuleResult(*rule, writer);
        }
        writer.CloseContainer();
    }
    return TNC_RESULT_SUCCESS;
}
