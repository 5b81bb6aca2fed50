#include "engine/verimond_server_engine.h"

#include <algorithm>

#include "engine/engine_log.h"
#include "foundation/registry_settings.h"
#include "foundation/server_log.h"

namespace {

// Takes the table's reference out of the slot when it holds a connection and, with expected
// set, that one; the caller releases it after connLock is left.
qlfRefPtr<CTncConnection> TakeConnectionOut(qlfRefPtrArray<CTncConnection>& connections,
                                            uint32_t connectionId, const CTncConnection* expected)
{
    if (connectionId >= connections.getSize())
        return {};
    CTncConnection* held = connections[connectionId];
    if (held == nullptr || (expected != nullptr && held != expected))
        return {};
    connections[connectionId] = nullptr;
    return qlfRefPtr<CTncConnection>(held);
}

}  // namespace

CVerimondServerEngine::CVerimondServerEngine()
{
    uint32_t stored = 0;
    ReadVersionListNumber(stored);
    imvListVersion = stored;
}

CVerimondServerEngine::~CVerimondServerEngine()
{
    connections.free();
    imvs.free();
}

void CVerimondServerEngine::AllocateConnectionId(uint32_t& connectionId)
{
    qlfCriticalSectionLock tableLock(connLock);
    for (uint32_t id = 1; id < connections.getSize(); ++id) {
        if (connections[id] == nullptr) {
            connectionId = id;
            return;
        }
    }
    connectionId = std::max<uint32_t>(1, connections.getSize());
    connections.resize(connectionId + 1);
}

uint32_t CVerimondServerEngine::RemoveConnection(uint32_t connectionId)
{
    qlfRefPtr<CTncConnection> removed;
    {
        qlfCriticalSectionLock tableLock(connLock);
        removed = TakeConnectionOut(connections, connectionId, nullptr);
    }
    return removed ? TNC_RESULT_SUCCESS : TNC_RESULT_INVALID_PARAMETER;
}

uint32_t CVerimondServerEngine::RemoveConnection(uint32_t connectionId, const CTncConnection* expected)
{
    if (expected == nullptr)
        return TNC_RESULT_INVALID_PARAMETER;
    qlfRefPtr<CTncConnection> removed;
    {
        qlfCriticalSectionLock tableLock(connLock);
        removed = TakeConnectionOut(connections, connectionId, expected);
    }
    return removed ? TNC_RESULT_SUCCESS : TNC_RESULT_INVALID_PARAMETER;
}

void CVerimondServerEngine::DisableImv(COxaImv& imv)
{
    if (MarkDisabled(imv) && imv.pfnTerminate != nullptr)
        imv.pfnTerminate(imv.info.nImvID);
}

void CVerimondServerEngine::DisableFailedImv(COxaImv& imv)
{
    if (!MarkDisabled(imv))
        return;
    qlfRefPtrArray<CTncConnection> known;
    {
        qlfCriticalSectionLock tableLock(connLock);
        for (uint32_t connectionId = 1; connectionId < connections.getSize(); ++connectionId) {
            CTncConnection* connection = connections[connectionId];
            if (connection == nullptr)
                continue;
            // Also a connection whose DELETE is being told and has not reached this IMV yet.
            qlfCriticalSectionLock connectionLock(connection->lock);
            bool untold = false;
            for (uint32_t entry = 0; entry < connection->imvs.getSize(); ++entry)
                untold = (connection->imvs[entry] == &imv && connection->MarkToldDelete(entry)) || untold;
            if (untold)
                known.pushBack(connection);
        }
    }
    const uint32_t imvId = imv.info.nImvID;
    for (CTncConnection* connection : known) {
        WriteLog(kEngineLogTag, 10, "Ardentis: (TNC_IMV_NotifyConnectionChange): id=%lu state=%d",
                 LogNumber(connection->connectionId), static_cast<int>(TNC_CONNECTION_STATE_DELETE));
        if (imv.pfnNotifyConnectionChange != nullptr)
            imv.pfnNotifyConnectionChange(imvId, connection->connectionId, TNC_CONNECTION_STATE_DELETE);
    }
    if (imv.pfnTerminate != nullptr)
        imv.pfnTerminate(imvId);
}

bool CVerimondServerEngine::MarkDisabled(COxaImv& imv)
{
    WriteLog(kEngineLogTag, 10, "Ardentis: [Termination] Disabling IMV: %s", imv.info.sImvName.c_str());
    qlfCriticalSectionLock imvObjectLock(imv.lock);
    if (imv.info.nImvState == kImvStateDisabled)
        return false;
    imv.info.nImvState = kImvStateDisabled;
    return true;
}

uint32_t CVerimondServerEngine::GetImvInfo(qlfRefPtrArray<CImvInfo>& infos, uint32_t* version)
{
    qlfCriticalSectionLock tableLock(imvLock);
    if (version != nullptr)
        *version = imvListVersion;
    infos.clear();
    for (COxaImv* imv : imvs) {
        qlfRefPtr<CImvInfo> copy(new CImvInfo);
        {
            qlfCriticalSectionLock imvObjectLock(imv->lock);
            copy->CopyFrom(imv->info);
        }
        infos.pushBack(copy.get());
    }
    return TNC_RESULT_SUCCESS;
}

uint32_t CVerimondServerEngine::LookUpConnection(uint32_t connectionId, qlfRefPtr<CTncConnection>& connection,
                                                 bool placeholderAllowed)
{
    qlfRefPtr<CTncConnection> found;
    {
        qlfCriticalSectionLock tableLock(connLock);
        if ((connectionId == 0 && !placeholderAllowed) || connectionId >= connections.getSize())
            return TNC_RESULT_INVALID_PARAMETER;
        found = qlfRefPtr<CTncConnection>::share(connections[connectionId]);
    }
    if (!found)
        return TNC_RESULT_INVALID_PARAMETER;
    connection = std::move(found);
    return TNC_RESULT_SUCCESS;
}

bool CVerimondServerEngine::HoldsItsSlot(const CTncConnection& connection)
{
    qlfCriticalSectionLock tableLock(connLock);
    const uint32_t connectionId = connection.connectionId;
    return connectionId < connections.getSize() && connections[connectionId] == &connection;
}

uint32_t CVerimondServerEngine::LookUpImv(uint32_t imvId, qlfRefPtr<COxaImv>& imv)
{
    qlfRefPtr<COxaImv> found;
    {
        qlfCriticalSectionLock tableLock(imvLock);
        if (imvId >= imvs.getSize())
            return TNC_RESULT_INVALID_PARAMETER;
        found = qlfRefPtr<COxaImv>::share(imvs[imvId]);
    }
    imv = std::move(found);
    return TNC_RESULT_SUCCESS;
}

void CVerimondServerEngine::WriteImvListVersion(uint32_t* version)
{
    if (version != nullptr)
        *version = imvListVersion.load(std::memory_order_relaxed);
}
