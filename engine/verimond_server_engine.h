// CVerimondServerEngine: the TNC server proper. It keeps the IMV table (index = IMV ID) and the
// connection table (index = connection ID, slot 0 a placeholder) and runs the handshakes.
//
// Lock order, for locks held together: engineLifecycleLock, imvLock, connLock, a connection's
// lock, an IMV's lock, a per-IMV record's lock, a rule's lock; the log lock innermost.
// engineSingletonLock is never held with another lock. IMV entry points are called with no
// table or object lock held; only a connection's roundLock, which no function offered to IMVs
// takes, is held across the IMV calls of its round and is taken before any other. Objects are taken out of a table as counted references under the
// table's lock and used after it is released. An operation that goes back to a connection after
// releasing connLock works through the counted reference it took, never through the ID again:
// IDs are reused, so by then the slot may hold another handshake. Parameters taken by
// reference to an engine object require the caller to hold a counted reference for the call.
//
// Every operation returns a TNC result code. The table fields are public to the operations.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/avp_writer.h"
#include "engine/imv_info.h"
#include "engine/oxa_imv.h"
#include "engine/tnc_connection.h"
#include "engine/tnc_ifimv.h"
#include "foundation/qlf_array.h"
#include "foundation/qlf_critical_section.h"
#include "foundation/qlf_dumb_string.h"
#include "foundation/qlf_ref_count.h"
#include "foundation/qlf_ref_ptr.h"
#include "foundation/qlf_ref_ptr_array.h"

struct StartLineList;

class CVerimondServerEngine : public qlfRefCount {
public:
    // Empty tables, not initialised, imvListVersion as stored in the registry.
    CVerimondServerEngine();

    qlfCriticalSection imvLock;   // guards imvs and initialized, and every change of imvListVersion
    qlfCriticalSection connLock;  // guards the connection table, not the connections
    qlfRefPtrArray<COxaImv> imvs;  // no empty slots
    qlfRefPtrArray<CTncConnection> connections;  // a free slot is null
    bool initialized = false;
    // Read without a lock by the operations that return it, so that they never queue behind a
    // handshake start that holds imvLock.
    std::atomic<uint32_t> imvListVersion{0};

    // --- Tables, IDs and shared helpers (verimond_server_engine.cpp) ---

    // The lowest free connection ID from 1; grows the table when none is free. connLock held;
    // the caller fills the slot.
    void AllocateConnectionId(uint32_t& connectionId);
    // Empties the slot of connectionId (0 included): 0, or TNC_RESULT_INVALID_PARAMETER for an
    // empty or out-of-range slot. Notifies nothing.
    uint32_t RemoveConnection(uint32_t connectionId);
    // As above, but empties the slot only while it still holds expected.
    uint32_t RemoveConnection(uint32_t connectionId, const CTncConnection* expected);
    // Marks the IMV disabled; the one call that changes the state calls TNC_IMV_Terminate.
    void DisableImv(COxaImv& imv);
    // The same for an IMV that answered TNC_RESULT_FATAL while the engine runs on: before its
    // TNC_IMV_Terminate it is told DELETE for every connection in the table that lists it and
    // has not been told DELETE yet. No lock held.
    void DisableFailedImv(COxaImv& imv);
    // Independent copies of every IMV's description, in ID order, and imvListVersion.
    uint32_t GetImvInfo(qlfRefPtrArray<CImvInfo>& infos, uint32_t* version);
    // A counted reference to the connection with that ID: 0, or TNC_RESULT_INVALID_PARAMETER
    // for an out-of-range or empty slot, and for ID 0 unless placeholderAllowed.
    uint32_t LookUpConnection(uint32_t connectionId, qlfRefPtr<CTncConnection>& connection,
                              bool placeholderAllowed = false);
    // Whether the connection still holds its slot: it may have been removed, and its ID given
    // to another handshake, since it was looked up. Takes connLock.
    bool HoldsItsSlot(const CTncConnection& connection);
    // A counted reference to the IMV with that ID: 0, or TNC_RESULT_INVALID_PARAMETER.
    uint32_t LookUpImv(uint32_t imvId, qlfRefPtr<COxaImv>& imv);
    // Writes imvListVersion when version is not null.
    void WriteImvListVersion(uint32_t* version);

    // --- IMV loader and lifecycle (imv_loader.cpp, engine_lifecycle.cpp) ---

    // Loads every IMV registered for IF-IMV into imvTable; always 0. imvLock held. Reads the
    // store only: InitializeEngine records the load afterwards.
    uint32_t FindAndLoadIMVs(qlfRefPtrArray<COxaImv>& imvTable);
    // ERROR_SUCCESS when the IF-IMV registrations can be read now (also when none are
    // registered), otherwise the store's error.
    static LONG CanReadImvRegistrations();
    // Loads and initialises the IMVs once, then resets the connection table to a new
    // placeholder; always 0.
    uint32_t InitializeEngine();
    // Terminates every IMV, then drops every connection; always 0.
    uint32_t Shutdown();

    // --- Functions offered to IMVs (imv_functions.cpp) ---

    // Queues a message of the IMV in the connection's batch while it is delivering.
    uint32_t SendMessage(uint32_t imvId, uint32_t connectionId, const unsigned char* message,
                         uint32_t messageLength, uint32_t messageType);
    // Replaces the IMV's list of accepted message types.
    uint32_t ReportMessageTypes(uint32_t imvId, const TNC_MessageType* types, uint32_t count);

    // --- Handshake start (handshake_start.cpp) ---

    // Creates the connection from the IMV information, notifies CREATE and HANDSHAKE and runs
    // the first batch as a ReceiveMessage round. A connection whose memory does not fit in the
    // handshakes' budget is dropped before it enters the table: kResultHandshakeMemoryFull.
    uint32_t BeginHandshake(uint32_t applianceImvListVersion, const qlfDumbStringImp<char>& userName,
                            const qlfDumbStringImp<char>& language,
                            const qlfArray<unsigned char>& imvInformation,
                            const qlfArray<unsigned char>& firstBatch, uint32_t* connectionId,
                            uint32_t* outImvListVersion, qlfArray<unsigned char>& reply);
    // Fills a connection not yet in the table with its IMVs, records and rules: 0 or
    // TNC_RESULT_INVALID_PARAMETER. imvLock held. Its lines go to keptLines when given, else
    // to the log at once.
    uint32_t ParseImvInformation(CTncConnection& connection, const qlfArray<unsigned char>& imvInformation,
                                 StartLineList* keptLines = nullptr);

    // --- Message delivery and recommendations (message_delivery.cpp) ---

    // One round of the handshake with that ID: delivery, batch endings, then the multi-round
    // reply or the solicitation and the results.
    uint32_t ReceiveMessage(uint32_t connectionId, const qlfArray<unsigned char>& batch,
                            uint32_t* outImvListVersion, qlfArray<unsigned char>& reply);
    // The same round on a connection already looked up (the first batch of BeginHandshake).
    uint32_t ReceiveMessage(CTncConnection& connection, const qlfArray<unsigned char>& batch,
                            uint32_t* outImvListVersion, qlfArray<unsigned char>& reply);
    // Asks the connection's IMVs that still lack a recommendation: 0,
    // TNC_RESULT_INVALID_PARAMETER for an unknown connection, TNC_RESULT_FATAL when an IMV
    // lacks TNC_IMV_SolicitRecommendation.
    uint32_t SolicitRecommendation(uint32_t connectionId);
    // The same on a connection already looked up.
    uint32_t SolicitRecommendation(CTncConnection& connection);
    // True when every rule of the IMV on the connection has a recommendation. The connection's
    // lock held.
    bool AllRulesHaveRecommendation(const COxaImv& imv, CTncConnection& connection);
    // Whether one more policy message of that payload length on the rule keeps the result block
    // (3315) that AppendPolicyResults writes for an entry of that IMV within one AVP's length. The
    // connection's lock and the rule's held; the IMV's other rules are read under the connection's
    // lock alone, under which every rule is changed.
    bool PolicyMessageFits(CTncConnection& connection, const CVigilorRule& rule, uint32_t payloadLength);
    // Replaces the rule's reason by the bytes (0xFFFFFFFF: a NUL-terminated text) when the new
    // reason fits so: 0, or TNC_RESULT_INVALID_PARAMETER with the reason unchanged. The same locks.
    uint32_t ReplaceReason(CTncConnection& connection, CVigilorRule& rule, const char* bytes, uint32_t length);
    // The same for the rule's result block grown by growth bytes (less when negative).
    bool ResultBlockFits(CTncConnection& connection, const CVigilorRule& changed, int64_t growth);
    // Appends one result block per IMV entry with its rules' values; always 0.
    uint32_t AppendPolicyResults(CTncConnection& connection, AvpWriter& writer);

    // --- Connection state changes and the stale sweep (connection_state.cpp) ---

    // A state change the appliance reported: 2 to 4 passed on, 5 closes the connection, 0 and
    // 1 refused with TNC_RESULT_INVALID_PARAMETER, above 5 ignored.
    uint32_t NotifyConnectionChange(uint32_t connectionId, uint32_t newState,
                                    const qlfArray<unsigned char>& policyAttributes,
                                    uint32_t* outImvListVersion, qlfArray<unsigned char>& reply);
    // Records the state and tells the connection's initialised IMVs: 0 when the connection
    // exists (whatever they answer), else TNC_RESULT_INVALID_PARAMETER.
    uint32_t NotifyImvsConnectionChange(uint32_t connectionId, uint32_t newState);
    // The same for a connection already looked up; it must still be in its slot.
    uint32_t NotifyImvsConnectionChange(CTncConnection& connection, uint32_t newState);
    // Notifies DELETE and removes the connection found; the result of the notification.
    uint32_t CloseConnection(uint32_t connectionId);
    // Notifies DELETE to and removes every connection created more than 600 s ago; always 0.
    uint32_t RemoveStaleConnections();

    // --- Recommendations and attributes (connection_attributes.cpp) ---

    uint32_t ProvideRecommendation(uint32_t imvId, uint32_t connectionId, uint32_t recommendation,
                                   uint32_t evaluation);
    // Writes the full value length to valueLength before comparing it with bufferLength.
    uint32_t GetAttribute(uint32_t imvId, uint32_t connectionId, uint32_t attributeId,
                          uint32_t bufferLength, TNC_BufferReference buffer, TNC_UInt32* valueLength);
    uint32_t SetAttribute(uint32_t imvId, uint32_t connectionId, uint32_t attributeId,
                          uint32_t bufferLength, const unsigned char* buffer);

    // --- Policy functions (policy_functions.cpp) ---

    uint32_t ProvidePolicyRecommendation(uint32_t imvId, uint32_t connectionId, uint32_t policyId,
                                         uint32_t recommendation, uint32_t evaluation);
    // Writes the full value length to valueLength before comparing it with bufferLength.
    uint32_t GetPolicyAttribute(uint32_t imvId, uint32_t connectionId, uint32_t policyId,
                                uint32_t attributeId, uint32_t bufferLength,
                                TNC_BufferReference buffer, TNC_UInt32* valueLength);
    uint32_t SetPolicyAttribute(uint32_t imvId, uint32_t connectionId, uint32_t policyId,
                                uint32_t attributeId, uint32_t bufferLength,
                                const unsigned char* buffer);

    // --- IMV log messages (imv_log_message.cpp) ---

    // Logs an IMV's message (format 1 narrow, 2 UTF-16) and hex-dumps its data, which is also
    // appended to the connection's record of the IMV; connectionId 0xFFFFFFFF names none.
    uint32_t LogMessage(uint32_t imvId, uint32_t connectionId, uint32_t messageFormat,
                        const void* message, const unsigned char* data, uint32_t dataLength,
                        const char* source, uint32_t severity);

protected:
    // Drops the connection table, then the IMV table.
    ~CVerimondServerEngine() override;

private:
    // Sets the IMV's state to disabled: true for the one call that changed it.
    bool MarkDisabled(COxaImv& imv);
};
