// The engine singleton over real plug-ins: a fresh working folder and registry store, IMVs
// installed there, and the engine stopped again at the end of each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_access.h"
#include "engine/engine_lifecycle.h"
#include "foundation/registry_settings.h"
#include "tests/engine/engine_test_folder.h"
#include "tests/engine/handshake_fixture.h"
#include "tests/engine/plugins/installed_imvs.h"

// An IMV as GetImvInfo describes it.
struct ImvSeen {
    uint32_t id = 0;
    std::string name;
    std::string path;
    std::string description;
    uint32_t state = 0;
    uint32_t flags = 0;
    std::vector<uint32_t> messageTypes;
};

inline qlfRefPtr<CVerimondServerEngine> CurrentEngine()
{
    qlfRefPtr<CVerimondServerEngine> engine;
    AcquireEngine(engine);
    return engine;
}

// The current engine's IMV table, in ID order; empty without an engine.
inline std::vector<ImvSeen> ImvTable()
{
    std::vector<ImvSeen> seen;
    qlfRefPtr<CVerimondServerEngine> engine = CurrentEngine();
    if (!engine)
        return seen;
    qlfRefPtrArray<CImvInfo> infos;
    uint32_t version = 0;
    engine->GetImvInfo(infos, &version);
    for (CImvInfo* info : infos) {
        seen.push_back({info->nImvID, info->sImvName.c_str(), info->sImvPath.c_str(), info->sImvDescription.c_str(),
                        info->nImvState, info->nImvFlags,
                        std::vector<uint32_t>(info->aImvMessageTypes.begin(), info->aImvMessageTypes.end())});
    }
    return seen;
}

inline std::vector<std::string> NamesOf(const std::vector<ImvSeen>& table)
{
    std::vector<std::string> names;
    for (const ImvSeen& imv : table)
        names.push_back(imv.name);
    return names;
}

inline void StoreVersionListNumber(uint32_t number)
{
    HKEY product = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_ALL_ACCESS, nullptr, &product, nullptr));
    RegCloseKey(product);
    ASSERT_EQ(ERROR_SUCCESS, WriteVersionListNumber(number));
}

inline uint32_t StoredVersionListNumber()
{
    uint32_t number = 0;
    return ReadVersionListNumber(number);
}

// What one request of the appliance gave back.
struct ApplianceAnswer {
    uint32_t result = 0;
    uint32_t connectionId = 0xDEADBEEF;
    uint32_t version = 0xDEADBEEF;
    Bytes reply;
};

inline ApplianceAnswer BeginOn(CVerimondServerEngine& engine, const Bytes& imvInformation, const Bytes& firstBatch)
{
    qlfDumbStringImp<char> user;
    user = "alice";
    qlfDumbStringImp<char> language;
    language = "en";
    qlfArray<unsigned char> reply;
    ApplianceAnswer answer;
    answer.result = engine.BeginHandshake(0, user, language, ToArray(imvInformation), ToArray(firstBatch),
                                          &answer.connectionId, &answer.version, reply);
    answer.reply = ToBytes(reply);
    return answer;
}

inline ApplianceAnswer ReceiveOn(CVerimondServerEngine& engine, uint32_t connectionId, const Bytes& batch)
{
    qlfArray<unsigned char> reply;
    ApplianceAnswer answer;
    answer.connectionId = connectionId;
    answer.result = engine.ReceiveMessage(connectionId, ToArray(batch), &answer.version, reply);
    answer.reply = ToBytes(reply);
    return answer;
}

// One test's (or one table row's) working folder, registry store and installed IMVs; the engine
// is stopped before they go.
struct PluginEngineScope {
    ~PluginEngineScope() { StopEngine(); }

    EngineTestFolder folder;  // first: the working folder and the registry store
    InstalledImvs imvs;
};

class PluginEngineFixture : public ::testing::Test {
protected:
    PluginEngineScope scope;
    EngineTestFolder& folder = scope.folder;
    InstalledImvs& imvs = scope.imvs;
};
