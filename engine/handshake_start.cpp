// The start of a handshake: a connection ID, the connection built from the appliance's IMV
// information, CREATE and HANDSHAKE for its IMVs, and the first batch as a round.
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/avp_codes.h"
#include "engine/avp_reader.h"
#include "engine/big_endian.h"
#include "engine/engine_log.h"
#include "engine/handshake_memory_budget.h"
#include "engine/verimond_server_engine.h"
#include "foundation/server_log.h"

// The lines a handshake start makes while both table locks are held, kept in order and written
// once both are left, so that no table waits for the log.
struct StartLineList {
    enum class Line { Begin, ParsingImvInformation, MessageInner, MissingImvId };
    std::vector<std::pair<Line, uint32_t>> lines;
};

namespace {

using StartLine = StartLineList::Line;

void WriteStartLine(StartLine line, uint32_t number)
{
    switch (line) {
    case StartLine::Begin:
        WriteLog(kEngineLogTag, 5, "Ardentis: Begin TNC Handshake. Assigning Connection ID %lu", LogNumber(number));
        break;
    case StartLine::ParsingImvInformation:
        WriteLog(kEngineLogTag, 10, "Ardentis: Parsing IMV Information: %lu", LogNumber(number));
        break;
    case StartLine::MessageInner:
        WriteLog(kEngineLogTag, 10, "Ardentis: TNC Message Inner: %lu", LogNumber(number));
        break;
    case StartLine::MissingImvId:
        WriteLog(kEngineLogTag, 10, "Ardentis: Missing IMV ID, ignoring IMV info");
        break;
    }
}

// Keeps the line in kept, or writes it at once without a list.
void LogStartLine(StartLineList* kept, StartLine line, uint32_t number = 0)
{
    if (kept != nullptr)
        kept->lines.emplace_back(line, number);
    else
        WriteStartLine(line, number);
}

void AssignText(qlfDumbStringImp<char>& text, const AvpReader& element)
{
    text.assign(reinterpret_cast<const char*>(element.Payload()), element.PayloadLength());
}

// A rule from a 3317 payload of at least 4 bytes: the policy number, then a list whose 3318 and
// 3319 give the texts (the last of each wins); a malformed element ends the list.
qlfRefPtr<CVigilorRule> ParseRule(const AvpReader& element, uint32_t imvId)
{
    qlfRefPtr<CVigilorRule> rule(new CVigilorRule);
    rule->policyNumber = LoadBigEndian32(element.Payload());
    rule->imvId = imvId;
    AvpReader texts(element.Payload() + 4, element.PayloadLength() - 4);
    while (texts.Next()) {
        if (texts.Vendor() != kAvpVendor)
            continue;
        if (texts.Code() == kAvpCodePolicyText)
            AssignText(rule->policyText, texts);
        else if (texts.Code() == kAvpCodePolicyExtraText)
            AssignText(rule->policyExtraText, texts);
    }
    return rule;
}

// Adds the entries of one 3315: each good 3316 an IMV entry and its record, each 3317 after it
// a rule of that IMV. imvLock held; imvTable is the engine's IMV table.
uint32_t ParseImvBlock(CTncConnection& connection, const qlfRefPtrArray<COxaImv>& imvTable, const AvpReader& block,
                       StartLineList* kept)
{
    bool haveImv = false;
    uint32_t currentImvId = 0;
    AvpReader children(block.Payload(), block.PayloadLength());
    while (children.Next()) {
        const uint32_t code = children.Code();
        const bool ours = children.Vendor() == kAvpVendor;
        LogStartLine(kept, StartLine::MessageInner, code);
        if (code == kAvpCodeImvId && ours) {
            if (children.PayloadLength() < 4) {
                LogStartLine(kept, StartLine::MissingImvId);
                continue;
            }
            const uint32_t imvId = LoadBigEndian32(children.Payload());
            if (imvId >= imvTable.getSize())
                return TNC_RESULT_INVALID_PARAMETER;
            haveImv = true;
            currentImvId = imvId;
            connection.imvs.pushBack(imvTable[imvId]);
            qlfRefPtr<CImvConnectionInfo> record(new CImvConnectionInfo(imvId));
            connection.imvInfos.pushBack(record.get());
        }
        LogStartLine(kept, StartLine::MessageInner, code);
        if (code == kAvpCodePolicyRule && ours && haveImv && children.PayloadLength() >= 4)
            connection.rules.pushBack(ParseRule(children, currentImvId).get());
    }
    return TNC_RESULT_SUCCESS;
}

}  // namespace

uint32_t CVerimondServerEngine::BeginHandshake(uint32_t /*applianceImvListVersion*/,
                                               const qlfDumbStringImp<char>& userName,
                                               const qlfDumbStringImp<char>& language,
                                               const qlfArray<unsigned char>& imvInformation,
                                               const qlfArray<unsigned char>& firstBatch, uint32_t* connectionId,
                                               uint32_t* outImvListVersion, qlfArray<unsigned char>& reply)
{
    if (connectionId == nullptr)
        return TNC_RESULT_INVALID_PARAMETER;

    qlfRefPtr<CTncConnection> connection;
    uint32_t newId = 0;
    StartLineList kept;
    enum class Refusal { None, SlotTaken, BadImvInformation, MemoryFull } refusal = Refusal::None;
    {
        // Both tables stay unchanged from the ID allocation to the insertion.
        qlfCriticalSectionLock imvTableLock(imvLock);
        qlfCriticalSectionLock connectionTableLock(connLock);
        AllocateConnectionId(newId);
        LogStartLine(&kept, StartLine::Begin, newId);
        if (connections[newId] != nullptr) {
            refusal = Refusal::SlotTaken;
        } else {
            connection.reset(new CTncConnection(newId, TNC_CONNECTION_STATE_CREATE));
            connection->userName = userName;
            connection->language = language;
            if (ParseImvInformation(*connection, imvInformation, &kept) != TNC_RESULT_SUCCESS)
                refusal = Refusal::BadImvInformation;
            else if (!connection->memory.Take(connection->AllocatedBytes()))
                refusal = Refusal::MemoryFull;
            else
                connections.setAt(newId, connection.get());
        }
    }
    for (const auto& [line, number] : kept.lines)
        WriteStartLine(line, number);
    if (refusal == Refusal::SlotTaken) {
        WriteLog(kEngineLogTag, 0, "Ardentis: Error: Trying to reuse connection ID %lu", LogNumber(newId));
        return TNC_RESULT_INVALID_PARAMETER;
    }
    if (refusal == Refusal::BadImvInformation) {
        WriteLog(kEngineLogTag, 0, "Ardentis: Error: Error parsing IMV Information from Stravon. Connection ID %lu",
                 LogNumber(newId));
        return TNC_RESULT_INVALID_PARAMETER;
    }
    if (refusal == Refusal::MemoryFull) {
        WriteLog(kEngineLogTag, 1,
                 "Ardentis: Error: The live handshakes would hold more than %llu bytes with this one. Connection ID %lu",
                 static_cast<unsigned long long>(handshakeMemoryBudget.Limit()), LogNumber(newId));
        return kResultHandshakeMemoryFull;
    }

    // From here on the connection is reached only through this reference: its slot may be
    // emptied, and given to another handshake, at any time.
    qlfCriticalSectionLock round(connection->roundLock);
    uint32_t result = NotifyImvsConnectionChange(*connection, TNC_CONNECTION_STATE_CREATE);
    if (result == TNC_RESULT_SUCCESS) {
        WriteLog(kEngineLogTag, 10, "Ardentis: [Connection ID: %lu], Connection State Changed to TNC_CONNECTION_STATE_CREATE.",
                 LogNumber(newId));
        result = NotifyImvsConnectionChange(*connection, TNC_CONNECTION_STATE_HANDSHAKE);
    }
    if (result != TNC_RESULT_SUCCESS) {
        NotifyImvsConnectionChange(*connection, TNC_CONNECTION_STATE_DELETE);
        RemoveConnection(newId, connection.get());
        return result;
    }
    WriteLog(kEngineLogTag, 10, "Ardentis: [Connection ID: %lu] Connection State Changed to TNC_CONNECTION_STATE_HANDSHAKE.",
             LogNumber(newId));

    *connectionId = newId;
    return ReceiveMessage(*connection, firstBatch, outImvListVersion, reply);
}

uint32_t CVerimondServerEngine::ParseImvInformation(CTncConnection& connection,
                                                    const qlfArray<unsigned char>& imvInformation,
                                                    StartLineList* keptLines)
{
    qlfCriticalSectionLock imvTableLock(imvLock);
    AvpReader elements(imvInformation.getData(), imvInformation.getSize());
    while (elements.Next()) {
        LogStartLine(keptLines, StartLine::ParsingImvInformation, elements.Code());
        if (elements.Code() != kAvpCodeImv || elements.Vendor() != kAvpVendor)
            continue;
        if (ParseImvBlock(connection, imvs, elements, keptLines) != TNC_RESULT_SUCCESS)
            return TNC_RESULT_INVALID_PARAMETER;
    }
    connection.multiPolicy.resizeAndFill(connection.imvs.getSize(), false);
    return TNC_RESULT_SUCCESS;
}
