/*
 * Handles an IMV's log request by checking the arguments, then looking up the IMV and, unless the
 * request names no connection, the connection. The raw data goes into that connection's record for
 * the IMV, and the message becomes one log line with an optional hex dump. The line is built as
 * UTF-16 from a fixed prefix, the source and the message, either narrow Windows-1252 or UTF-16,
 * and is then narrowed. The severity picks the log level.
 */
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "engine/engine_log.h"
#include "engine/narrow_wide_text.h"
#include "engine/verimond_server_engine.h"
#include "engine/windows1252.h"
#include "foundation/server_log.h"

namespace {

// Severity 1, 2 and 3 map to log levels 0, 3 and 5; anything else, including 0, gets 8.
uint32_t LevelOfSeverity(uint32_t severity)
{
    switch (severity) {
    case 1:
        return 0;
    case 2:
        return 3;
    case 3:
        return 5;
    default:
        return 8;
    }
}

// Appends a NUL-terminated UTF-16 text, read unit by unit whatever its alignment.
void AppendUtf16Text(std::u16string& out, const void* text)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(text);
    for (;; bytes += sizeof(char16_t)) {
        char16_t unit;
        std::memcpy(&unit, bytes, sizeof unit);
        if (unit == u'\0')
            return;
        out.push_back(unit);
    }
}

// Appends data to the first record of the IMV on the connection; none keeps it nowhere.
// The connection's lock held.
void StoreLogData(CTncConnection& connection, uint32_t imvId, const unsigned char* data, uint32_t dataLength)
{
    for (CImvConnectionInfo* record : connection.imvInfos) {
        if (record->imvId == imvId) {
            // The record's lock is taken inside the connection's lock, the same order
            // AppendPolicyResults uses.
            qlfCriticalSectionLock recordLock(record->lock);
            record->logData.append(data, dataLength);
            return;
        }
    }
}

}  // namespace

uint32_t CVerimondServerEngine::LogMessage(uint32_t imvId, uint32_t connectionId, uint32_t messageFormat,
                                           const void* message, const unsigned char* data, uint32_t dataLength,
                                           const char* source, uint32_t severity)
{
    // The hex dump counts its bytes as a signed 32-bit length.
    if (message == nullptr || (dataLength != 0 && data == nullptr) ||
        dataLength > uint32_t{std::numeric_limits<int32_t>::max()})
        return TNC_RESULT_INVALID_PARAMETER;

    qlfRefPtr<CTncConnection> connection;
    // With TNC_7351_LOG_NO_CONNECTION no connection is looked up, so the data is only logged and
    // stored nowhere.
    if (connectionId != TNC_7351_LOG_NO_CONNECTION &&
        LookUpConnection(connectionId, connection, true) != TNC_RESULT_SUCCESS)
        return TNC_RESULT_INVALID_PARAMETER;
    qlfRefPtr<COxaImv> imv;
    if (LookUpImv(imvId, imv) != TNC_RESULT_SUCCESS)
        return TNC_RESULT_INVALID_PARAMETER;

    // Held to the end, so the messages about one connection keep their dumps together.
    std::optional<qlfCriticalSectionLock> connectionLock;
    if (connection) {
        connectionLock.emplace(connection->lock);
        StoreLogData(*connection, imvId, data, dataLength);
    }

    std::u16string text;
    AppendWindows1252Text(text, "IMV Log Message [IMV: ");
    AppendWindows1252Text(text, source);
    AppendWindows1252Text(text, "] ");
    if (messageFormat == TNC_7351_LOG_FORMAT_NARROW)
        AppendWindows1252Text(text, static_cast<const char*>(message));
    else if (messageFormat == TNC_7351_LOG_FORMAT_UTF16)
        AppendUtf16Text(text, message);
    else
        return TNC_RESULT_INVALID_PARAMETER;

    // The whole line is narrowed in one pass, so the prefix, source and message all go through the
    // same conversion.
    const qlfDumbStringImp<char> line = NarrowWideText(text.data(), text.size());
    const uint32_t level = LevelOfSeverity(severity);
    WriteLog(kEngineLogTag, level, "%s.", line.c_str());
    // The check above keeps dataLength at or below INT32_MAX, so the cast cannot go negative; for
    // example, 16 bytes are dumped as 16.
    if (dataLength != 0)
        WriteLogHexDump(kEngineLogTag, level, data, static_cast<int32_t>(dataLength));
    return TNC_RESULT_SUCCESS;
}
