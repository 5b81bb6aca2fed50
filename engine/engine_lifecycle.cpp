// The engine's initialisation and shutdown, and the singleton's lifecycle.
#include "engine/engine_lifecycle.h"

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/engine_access.h"
#include "engine/engine_log.h"
#include "engine/loaded_imvs_record.h"
#include "engine/store_retry.h"
#include "engine/verimond_server_engine.h"
#include "foundation/registry_settings.h"
#include "foundation/server_log.h"
#include "platform/registry/registry.h"

namespace {

bool RecordUnrecordedLoad();
bool RetryUnreadReload();

// A reload that could not read the IF-IMV registrations, which is tried again until it can.
// Changed under engineLifecycleLock only.
std::atomic<bool> reloadUnread{false};
StoreRetry& ReloadRetry()
{
    static StoreRetry& retry = *new StoreRetry(RetryUnreadReload);
    return retry;
}

// A load whose record could not be written, and the attempts to write it once the store can be.
// Changed under engineLifecycleLock only.
std::atomic<bool> loadUnrecorded{false};
StoreRetry& RecordRetry()
{
    static StoreRetry& retry = *new StoreRetry(RecordUnrecordedLoad);
    return retry;
}

// Writes what the engine serves now into the store, in one transaction: the LoadedIMVs record of
// its IMV table, then VersionListNumber. The store's result; what failed is logged, with the
// reason and the store's path, when the last attempt did not fail.
LONG RecordLoad(CVerimondServerEngine& engine)
{
    qlfRefPtrArray<COxaImv> table;
    uint32_t version = 0;
    {
        qlfCriticalSectionLock tableLock(engine.imvLock);
        table = engine.imvs;
        version = engine.imvListVersion;
    }
    RegistryTransaction transaction;
    LONG status = transaction.beginStatus();
    ovqWindowsRegistryKey record;
    if (status == ERROR_SUCCESS)
        status = OpenLoadedImvsRecord(record);
    const bool recordOpened = status == ERROR_SUCCESS;
    if (recordOpened) {
        for (COxaImv* imv : table)
            AddLoadedImvRecord(record, imv->info.sImvName.c_str(), imv);
        status = WriteVersionListNumber(version);
    }
    if (status == ERROR_SUCCESS)
        status = transaction.commit();
    if (status == ERROR_SUCCESS) {
        if (loadUnrecorded)
            WriteLog(kEngineLogTag, 1, "Ardentis: [InitializeEngine] VersionListNumber %u and LoadedIMVs stored in the "
                     "registry store %s", version, RegistryStorePath().c_str());
        return status;
    }
    if (!loadUnrecorded) {
        if (!recordOpened)
            WriteLog(kEngineLogTag, 1,
                     "CQorOxaServerEngine::FindAndLoadIMVs() Error: could not create loaded IMV registry key\n");
        WriteLog(kEngineLogTag, 1, "Ardentis: [InitializeEngine] cannot store VersionListNumber %u and LoadedIMVs in "
                 "%s; trying again every second", version, DescribeStoreFault(status).c_str());
    }
    return status;
}

// The retry's attempt: true once the current engine's load is recorded, or there is nothing to
// record any more.
bool RecordUnrecordedLoad()
{
    qlfCriticalSectionLock lifecycleLock(engineLifecycleLock);
    qlfRefPtr<CVerimondServerEngine> engine;
    if (!loadUnrecorded || !AcquireEngine(engine)) {
        loadUnrecorded = false;
        return true;
    }
    loadUnrecorded = RecordLoad(*engine) != ERROR_SUCCESS;
    return !loadUnrecorded;
}

// TNC_IMV_Initialize, then TNC_IMV_ProvideBindFunction; a failing IMV is disabled. No engine
// lock held.
void InitializeImv(CVerimondServerEngine& engine, COxaImv& imv, uint32_t imvId)
{
    const char* name = imv.info.sImvName.c_str();
    // glibc's %p brings its own "0x": the address is printed as Windows prints %p, in full width.
    WriteLog(kEngineLogTag, 5, "Ardentis : [Initialize] IMV: %d-%s 0x%0*" PRIXPTR, static_cast<int>(imvId), name,
             static_cast<int>(2 * sizeof(uintptr_t)), reinterpret_cast<uintptr_t>(imv.pfnInitialize));
    TNC_Version version = 0;
    if (imv.pfnInitialize(imvId, TNC_IFIMV_VERSION_1, TNC_IFIMV_VERSION_1, &version) != TNC_RESULT_SUCCESS) {
        WriteLog(kEngineLogTag, 0, "Ardentis : [Initialize] Cannot Initialize IMV: %s", name);
        engine.DisableImv(imv);
        return;
    }
    {
        qlfCriticalSectionLock imvObjectLock(imv.lock);
        imv.info.nImvState = kImvStateInitialized;
    }
    WriteLog(kEngineLogTag, 10, "Ardentis : [Initialize] done1");
    if (imv.pfnProvideBindFunction(imvId, TNC_TNCS_BindFunction) != TNC_RESULT_SUCCESS) {
        WriteLog(kEngineLogTag, 0, "Ardentis: [Initialize] Cannot Bind to IMV: %s", name);
        engine.DisableImv(imv);
        return;
    }
    WriteLog(kEngineLogTag, 10, "Ardentis : [Initialize] done");
}

// A new engine, installed as the singleton; false when it cannot be built.
bool InstallNewEngine(qlfRefPtr<CVerimondServerEngine>& engine)
{
    engine.reset(new (std::nothrow) CVerimondServerEngine);
    if (!engine)
        return false;
    qlfCriticalSectionLock pointerLock(engineSingletonLock);
    engineSingleton = engine;
    return true;
}

// At exit a plug-in's static objects are destroyed before everything registered ahead of its
// loading, the singleton's holder included, so the holder's release would call
// TNC_IMV_Terminate into a half-destroyed plug-in. This handler, registered after each load,
// stops the engine ahead of them. While another thread is starting, reloading or stopping the
// engine, the singleton is left to the end of the process instead.
void StopEngineAtExit()
{
    if (TryEnterCriticalSection(&engineLifecycleLock)) {
        StopEngine();
        LeaveCriticalSection(&engineLifecycleLock);
        return;
    }
    qlfCriticalSectionLock pointerLock(engineSingletonLock);
    static_cast<void>(engineSingleton.detach());
}

void StopAtExitWhenImvsLoaded(CVerimondServerEngine& engine)
{
    bool loaded = false;
    {
        qlfCriticalSectionLock tableLock(engine.imvLock);
        loaded = engine.imvs.getSize() != 0;
    }
    if (loaded)
        std::atexit(StopEngineAtExit);
}

uint32_t InitializeAndGuard(CVerimondServerEngine& engine)
{
    const uint32_t result = engine.InitializeEngine();
    StopAtExitWhenImvsLoaded(engine);
    return result;
}

}  // namespace

uint32_t CVerimondServerEngine::InitializeEngine()
{
    // Released after the locks are left: the last reference may unload a DLL.
    qlfRefPtrArray<COxaImv> loaded;
    qlfRefPtrArray<CTncConnection> dropped;
    bool loading = false;
    WriteLog(kEngineLogTag, 5, "Ardentis: [InitializeEngine] Initializing TNCS....");
    {
        qlfCriticalSectionLock tableLock(imvLock);
        loading = !initialized;
        if (loading) {
            FindAndLoadIMVs(imvs);
            ++imvListVersion;
            loaded = imvs;
        }
    }
    for (uint32_t imvId = 0; imvId < loaded.getSize(); ++imvId)
        InitializeImv(*this, *loaded[imvId], imvId);

    qlfRefPtr<CTncConnection> placeholder(new CTncConnection(0, TNC_CONNECTION_STATE_CREATE));
    {
        qlfCriticalSectionLock tableLock(imvLock);
        if (loading)
            initialized = true;
        qlfCriticalSectionLock connectionTableLock(connLock);
        dropped = std::move(connections);
        connections.resize(1);
        connections.setAt(0, placeholder.get());
    }
    // A store that cannot be written now gets what is served once it can.
    if (loading && RecordLoad(*this) != ERROR_SUCCESS) {
        loadUnrecorded = true;
        RecordRetry().Schedule();
    } else if (loading) {
        loadUnrecorded = false;
    }
    return TNC_RESULT_SUCCESS;
}

uint32_t CVerimondServerEngine::Shutdown()
{
    qlfRefPtrArray<COxaImv> terminated;
    {
        qlfCriticalSectionLock tableLock(imvLock);
        terminated = std::move(imvs);
        initialized = false;
    }
    for (COxaImv* imv : terminated)
        DisableImv(*imv);

    // No IMV is told of DELETE: all are disabled by now. A slot is emptied only while it still
    // holds the connection notified (a handshake started meanwhile may have reused the ID).
    for (uint32_t connectionId = 0;; ++connectionId) {
        qlfRefPtr<CTncConnection> connection;
        {
            qlfCriticalSectionLock tableLock(connLock);
            if (connectionId >= connections.getSize())
                break;
            connection = qlfRefPtr<CTncConnection>::share(connections[connectionId]);
        }
        if (!connection)
            continue;
        if (connectionId != 0)
            NotifyImvsConnectionChange(*connection, TNC_CONNECTION_STATE_DELETE);
        RemoveConnection(connectionId, connection.get());
    }
    qlfRefPtrArray<CTncConnection> dropped;
    {
        qlfCriticalSectionLock tableLock(connLock);
        dropped = std::move(connections);
    }
    WriteLog(kEngineLogTag, 5, "Ardentis: [Termination] Shutting Down....");
    return TNC_RESULT_SUCCESS;
}

uint32_t StartEngine()
{
    qlfCriticalSectionLock lifecycleLock(engineLifecycleLock);
    qlfRefPtr<CVerimondServerEngine> engine;
    if (!AcquireEngine(engine) && !InstallNewEngine(engine))
        return TNC_RESULT_FATAL;
    return InitializeAndGuard(*engine);
}

namespace {

// ReloadEngine with engineLifecycleLock held; without an engine, one is built only when asked.
// The IMVs loaded stay while the registrations cannot be read.
uint32_t ReloadLocked(bool buildWhenNone)
{
    qlfRefPtr<CVerimondServerEngine> engine;
    if (AcquireEngine(engine)) {
        const LONG readable = CVerimondServerEngine::CanReadImvRegistrations();
        if (readable != ERROR_SUCCESS) {
            if (!reloadUnread)
                WriteLog(kEngineLogTag, 1, "Ardentis: [InitializeEngine] cannot read the IMVs registered in %s; the "
                         "IMVs loaded stay, trying again every second", DescribeStoreFault(readable).c_str());
            reloadUnread = true;
            ReloadRetry().Schedule();
            return TNC_RESULT_SUCCESS;
        }
        reloadUnread = false;
        // The load that follows rebuilds the whole record: the old IMVs leave it alone as they
        // go, so that a busy store holds up no part of the reload.
        DisownLoadedImvRecords();
        engine->Shutdown();
    } else if (!buildWhenNone) {
        reloadUnread = false;
        return TNC_RESULT_SUCCESS;
    } else if (!InstallNewEngine(engine)) {
        return TNC_RESULT_FATAL;
    }
    return InitializeAndGuard(*engine);
}

// The retry's attempt: true once the reload has read the registrations, or is no longer wanted.
bool RetryUnreadReload()
{
    qlfCriticalSectionLock lifecycleLock(engineLifecycleLock);
    if (reloadUnread)
        ReloadLocked(false);
    return !reloadUnread;
}

}  // namespace

uint32_t ReloadEngine()
{
    qlfCriticalSectionLock lifecycleLock(engineLifecycleLock);
    return ReloadLocked(true);
}

uint32_t StopEngine()
{
    qlfCriticalSectionLock lifecycleLock(engineLifecycleLock);
    qlfRefPtr<CVerimondServerEngine> engine;
    if (!AcquireEngine(engine))
        return TNC_RESULT_SUCCESS;
    loadUnrecorded = false;
    reloadUnread = false;
    RecordRetry().Cancel();
    ReloadRetry().Cancel();
    engine->Shutdown();
    qlfRefPtr<CVerimondServerEngine> released;
    {
        qlfCriticalSectionLock pointerLock(engineSingletonLock);
        released = std::move(engineSingleton);
    }
    return TNC_RESULT_SUCCESS;
}

uint32_t SweepStaleConnections()
{
    qlfRefPtr<CVerimondServerEngine> engine;
    if (!AcquireEngine(engine))
        return TNC_RESULT_FATAL;
    return engine->RemoveStaleConnections();
}
