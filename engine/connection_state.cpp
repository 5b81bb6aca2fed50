// Connection state changes from the appliance, the one routine that tells a connection's IMVs
// of a new state, and the stale-connection sweep.
#include <cstdint>

#include "engine/engine_clock.h"
#include "engine/engine_log.h"
#include "engine/verimond_server_engine.h"
#include "foundation/server_log.h"

namespace {

// A connection is stale once the sweep runs more than this long after it was created.
constexpr int64_t kStaleAfterSeconds = 600;

// Records the state, then calls every initialised IMV of the connection that exports
// TNC_IMV_NotifyConnectionChange, with no lock held, while the connection holds its slot (an
// IMV's call may delete it). The answers do not change the result.
uint32_t TellImvs(CVerimondServerEngine& engine, CTncConnection& connection, uint32_t newState)
{
    qlfRefPtrArray<COxaImv> imvs;
    {
        qlfCriticalSectionLock connectionLock(connection.lock);
        connection.state = newState;
        imvs = connection.imvs;
    }
    const uint32_t connectionId = connection.connectionId;
    WriteLog(kEngineLogTag, 10, "Ardentis: (TNC_IMV_NotifyConnectionChange): id=%lu state=%d",
             LogNumber(connectionId), static_cast<int>(newState));

    for (uint32_t entry = 0; entry < imvs.getSize(); ++entry) {
        COxaImv* imv = imvs[entry];
        uint32_t imvId = 0;
        {
            qlfCriticalSectionLock imvObjectLock(imv->lock);
            if (imv->pfnNotifyConnectionChange == nullptr || imv->info.nImvState != kImvStateInitialized)
                continue;
            imvId = imv->info.nImvID;
        }
        if (!engine.HoldsItsSlot(connection))
            break;
        // An IMV disabled meanwhile has been told this DELETE already.
        if (newState == TNC_CONNECTION_STATE_DELETE) {
            qlfCriticalSectionLock connectionLock(connection.lock);
            if (!connection.MarkToldDelete(entry))
                continue;
        }
        const TNC_Result answer = imv->pfnNotifyConnectionChange(imvId, connectionId, newState);
        if (answer == TNC_RESULT_SUCCESS)
            continue;
        WriteLog(kEngineLogTag, 10,
                 "Ardentis: [Connection ID: %lu] IMV returned error (TNC_IMV_NotifyConnectionChange): %lu",
                 LogNumber(connectionId), answer);
        if (answer == TNC_RESULT_FATAL)
            engine.DisableFailedImv(*imv);
    }
    return TNC_RESULT_SUCCESS;
}

}  // namespace

uint32_t CVerimondServerEngine::NotifyConnectionChange(uint32_t connectionId, uint32_t newState,
                                                       const qlfArray<unsigned char>& /*policyAttributes*/,
                                                       uint32_t* outImvListVersion,
                                                       qlfArray<unsigned char>& /*reply*/)
{
    WriteImvListVersion(outImvListVersion);
    if (newState > TNC_CONNECTION_STATE_DELETE)
        return TNC_RESULT_SUCCESS;
    if (newState == TNC_CONNECTION_STATE_CREATE || newState == TNC_CONNECTION_STATE_HANDSHAKE) {
        WriteLog(kEngineLogTag, 10, "Ardentis: Need to call BeginHanshake to initate handshake. Connection: %lu",
                 LogNumber(connectionId));
        return TNC_RESULT_INVALID_PARAMETER;
    }
    if (newState == TNC_CONNECTION_STATE_DELETE)
        CloseConnection(connectionId);
    else
        NotifyImvsConnectionChange(connectionId, newState);
    return TNC_RESULT_SUCCESS;
}

uint32_t CVerimondServerEngine::NotifyImvsConnectionChange(uint32_t connectionId, uint32_t newState)
{
    qlfRefPtr<CTncConnection> connection;
    if (LookUpConnection(connectionId, connection) != TNC_RESULT_SUCCESS)
        return TNC_RESULT_INVALID_PARAMETER;
    return TellImvs(*this, *connection, newState);
}

uint32_t CVerimondServerEngine::NotifyImvsConnectionChange(CTncConnection& connection, uint32_t newState)
{
    if (!HoldsItsSlot(connection))
        return TNC_RESULT_INVALID_PARAMETER;
    return TellImvs(*this, connection, newState);
}

uint32_t CVerimondServerEngine::CloseConnection(uint32_t connectionId)
{
    WriteLog(kEngineLogTag, 3, "Ardentis: [Connection ID: %lu] CloseConnection.", LogNumber(connectionId));
    qlfRefPtr<CTncConnection> connection;
    uint32_t result = LookUpConnection(connectionId, connection);
    if (result == TNC_RESULT_SUCCESS) {
        result = TellImvs(*this, *connection, TNC_CONNECTION_STATE_DELETE);
        RemoveConnection(connectionId, connection.get());
    }
    if (result != TNC_RESULT_SUCCESS) {
        WriteLog(kEngineLogTag, 3, "Ardentis: [Connection ID: %lu] NotifyConnectionChange returned error.",
                 LogNumber(connectionId));
    }
    return result;
}

uint32_t CVerimondServerEngine::RemoveStaleConnections()
{
    const int64_t now = EngineTime();
    // connLock is left before each notification and removal; the table size is read anew.
    for (uint32_t connectionId = 1;; ++connectionId) {
        qlfRefPtr<CTncConnection> connection;
        {
            qlfCriticalSectionLock tableLock(connLock);
            if (connectionId >= connections.getSize())
                break;
            connection = qlfRefPtr<CTncConnection>::share(connections[connectionId]);
        }
        if (!connection || now <= connection->creationTime + kStaleAfterSeconds)
            continue;
        WriteLog(kEngineLogTag, 10, "Ardentis: Removing Stale Connection ID %lu", LogNumber(connectionId));
        NotifyImvsConnectionChange(*connection, TNC_CONNECTION_STATE_DELETE);
        RemoveConnection(connectionId, connection.get());
    }
    return TNC_RESULT_SUCCESS;
}
