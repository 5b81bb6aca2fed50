// An engine built by hand for one test: fake IMVs in its IMV table, connections in its
// connection table, a placeholder in slot 0, and a clock the test sets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/engine_clock.h"
#include "engine/tnc_connection.h"
#include "engine/verimond_server_engine.h"
#include "foundation/qlf_ref_ptr.h"
#include "tests/engine/engine_test_folder.h"
#include "tests/engine/fake_imvs.h"

// The reference count of a counted object, read without changing it.
inline uint32_t ReferencesOf(qlfRefCount* object)
{
    object->AddRef();
    return object->Release();
}

class EngineFixture : public ::testing::Test {
protected:
    static constexpr int64_t kStartTime = 1'700'000'000;

    EngineFixture()
    {
        FakeImvRecord::Get().Reset();
        now = kStartTime;
        SetEngineTimeSource([] { return now.load(); });
        engine.reset(new CVerimondServerEngine);
        qlfRefPtr<CTncConnection> placeholder(new CTncConnection(0, TNC_CONNECTION_STATE_CREATE));
        engine->connections.resize(1);
        engine->connections.setAt(0, placeholder.get());
    }
    ~EngineFixture() override
    {
        engine.reset();
        FakeImvRecord::Get().Reset();
        SetEngineTimeSource(nullptr);
    }

    // Appends a fake IMV to the engine's table with its index as ID.
    COxaImv* AddImv(const char* name, uint32_t state = kImvStateInitialized)
    {
        qlfCriticalSectionLock tableLock(engine->imvLock);
        qlfRefPtr<COxaImv> imv = MakeFakeImv(engine->imvs.getSize(), name, state);
        engine->imvs.pushBack(imv.get());
        return imv.get();
    }

    // A new connection with those IMVs (one record each), stored under the lowest free ID.
    qlfRefPtr<CTncConnection> AddConnection(const std::vector<COxaImv*>& imvs = {})
    {
        qlfCriticalSectionLock tableLock(engine->connLock);
        uint32_t connectionId = 0;
        engine->AllocateConnectionId(connectionId);
        qlfRefPtr<CTncConnection> connection(new CTncConnection(connectionId, TNC_CONNECTION_STATE_CREATE));
        for (COxaImv* imv : imvs) {
            connection->imvs.pushBack(imv);
            qlfRefPtr<CImvConnectionInfo> record(new CImvConnectionInfo(imv->info.nImvID));
            connection->imvInfos.pushBack(record.get());
            connection->multiPolicy.pushBack(false);
        }
        engine->connections.setAt(connectionId, connection.get());
        return connection;
    }

    // The connection in the slot, or null.
    CTncConnection* SlotOf(uint32_t connectionId)
    {
        qlfCriticalSectionLock tableLock(engine->connLock);
        return connectionId < engine->connections.getSize() ? engine->connections[connectionId] : nullptr;
    }

    uint32_t StateOf(CTncConnection& connection)
    {
        qlfCriticalSectionLock connectionLock(connection.lock);
        return connection.state;
    }

    uint32_t StateOf(COxaImv& imv)
    {
        qlfCriticalSectionLock imvObjectLock(imv.lock);
        return imv.info.nImvState;
    }

    static inline std::atomic<int64_t> now{kStartTime};

    EngineTestFolder folder;  // before the engine, which reads the registry
    FakeImvRecord& fakes = FakeImvRecord::Get();
    qlfRefPtr<CVerimondServerEngine> engine;
};
