#include "engine/avp_codes.h"
#include "engine/big_endian.h"
#include "engine/engine_log.h"
#include "engine/message_type.h"
#include "engine/verimond_server_engine.h"
#include "foundation/server_log.h"

namespace {

constexpr uint32_t kMessageTypeLength = 4;
// The queued batch (3300) travels inside the reply's container 19, so it must leave room for
// that container's header.
constexpr uint32_t kMaxBatchLength = kAvpMaxLength - kAvpVendorHeaderLength;
// The longest message whose element (header, type, message, padding) fits the batch alone; a
// longer one could never be sent.
constexpr uint32_t kMaxMessageLength =
    ((kMaxBatchLength - 2 * kAvpVendorHeaderLength) & ~3u) - kMessageTypeLength;

// The batch's length once an element for a message of that length is added: the batch is the
// only thing its writer holds, so its length is the write position.
uint64_t BatchLengthWith(const AvpWriter& batch, uint32_t messageLength)
{
    const uint64_t padded = (uint64_t{kMessageTypeLength} + messageLength + 3) & ~uint64_t{3};
    return uint64_t{batch.WritePosition()} + kAvpVendorHeaderLength + padded;
}

}  // namespace

uint32_t CVerimondServerEngine::SendMessage(uint32_t imvId, uint32_t connectionId, const unsigned char* message,
                                            uint32_t messageLength, uint32_t messageType)
{
    if ((message == nullptr && messageLength != 0) || messageLength > kMaxMessageLength)
        return TNC_RESULT_INVALID_PARAMETER;
    qlfRefPtr<COxaImv> imv;
    if (LookUpImv(imvId, imv) != TNC_RESULT_SUCCESS)
        return TNC_RESULT_INVALID_PARAMETER;
    const char* imvName = imv->info.sImvName.c_str();
    WriteLog(kEngineLogTag, 5, "Ardentis: [Connection ID: %lu] [IMV: %s] Sending Message Type: %lu",
             LogNumber(connectionId), imvName, LogNumber(messageType));
    if (TncMessageSubtype(messageType) == TNC_SUBTYPE_ANY || TncMessageVendorId(messageType) == TNC_VENDORID_ANY) {
        WriteLog(kEngineLogTag, 5,
                 "Ardentis: [Connection ID: %lu] [IMV: %s] Failed to send message with invalid type %lu.",
                 LogNumber(connectionId), imvName, LogNumber(messageType));
        return TNC_RESULT_INVALID_PARAMETER;
    }

    qlfRefPtr<CTncConnection> connection;
    if (LookUpConnection(connectionId, connection) != TNC_RESULT_SUCCESS)
        return TNC_RESULT_INVALID_PARAMETER;
    qlfCriticalSectionLock connectionLock(connection->lock);
    if (!connection->delivering)
        return TNC_RESULT_ILLEGAL_OPERATION;
    AvpWriter& batch = connection->batchWriter;
    if (!batch.HasOpenContainer() && !batch.OpenContainer(kAvpCodeMessageBatch))
        return TNC_RESULT_OTHER;
    // A batch the reply could not carry would be lost whole: refuse the message instead.
    if (BatchLengthWith(batch, messageLength) > kMaxBatchLength)
        return TNC_RESULT_OTHER;
    unsigned char type[kMessageTypeLength];
    StoreBigEndian32(type, messageType);
    // The header makes room for the whole payload, so the two raw writes cannot be refused.
    if (!batch.WriteHeader(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, kMessageTypeLength + messageLength))
        return TNC_RESULT_OTHER;
    batch.WriteRaw(type, sizeof type);
    batch.WriteRaw(message, messageLength);
    return TNC_RESULT_SUCCESS;
}

uint32_t CVerimondServerEngine::ReportMessageTypes(uint32_t imvId, const TNC_MessageType* types, uint32_t count)
{
    if (types == nullptr && count != 0)
        return TNC_RESULT_INVALID_PARAMETER;
    // The IF-IMV types are wider than the 32 bits a message type has.
    for (uint32_t i = 0; i < count; ++i) {
        if (types[i] > UINT32_MAX)
            return TNC_RESULT_INVALID_PARAMETER;
    }
    qlfRefPtr<COxaImv> imv;
    if (LookUpImv(imvId, imv) != TNC_RESULT_SUCCESS)
        return TNC_RESULT_INVALID_PARAMETER;
    qlfCriticalSectionLock imvObjectLock(imv->lock);
    qlfArray<uint32_t>& reported = imv->info.aImvMessageTypes;
    reported.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        reported[i] = static_cast<uint32_t>(types[i]);
        WriteLog(kEngineLogTag, 8, "Ardentis: [IMV: %s] Reporting Message Type: %lu", imv->info.sImvName.c_str(),
                 LogNumber(reported[i]));
    }
    return TNC_RESULT_SUCCESS;
}
