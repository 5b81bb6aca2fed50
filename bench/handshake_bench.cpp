// Complete in-process handshakes per second: start with a first batch of one message, one or two
// rounds, then DELETE; with 1 or 4 no-op IMVs, on 1 or 8 threads (each on its own connections),
// with LogLevel 100 (every engine line written) or 0 (none on this path). Then the memory that 100
// of the largest handshakes hold while they stay open.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/avp_codes.h"
#include "engine/avp_writer.h"
#include "engine/big_endian.h"
#include "engine/tnc_connection.h"
#include "engine/verimond_server_engine.h"
#include "foundation/server_log.h"
#include "platform/registry/registry.h"

namespace {

constexpr uint32_t kMessageType = 0x701;
const unsigned char kAsk[] = {'a', 's', 'k'};    // each IMV answers it with a message: another round
const unsigned char kDone[] = {'d', 'o', 'n', 'e'};  // no answer: the handshake completes

// The engine the IMVs call back into; set while a benchmark runs.
std::atomic<CVerimondServerEngine*> currentEngine{nullptr};

TNC_Result NoOpInitialize(TNC_IMVID, TNC_Version, TNC_Version, TNC_Version*)
{
    return TNC_RESULT_SUCCESS;
}

TNC_Result NoOpConnectionChange(TNC_IMVID, TNC_ConnectionID, TNC_ConnectionState)
{
    return TNC_RESULT_SUCCESS;
}

TNC_Result AnswerAsk(TNC_IMVID imvId, TNC_ConnectionID connectionId, TNC_BufferReference message, TNC_UInt32 length,
                     TNC_MessageType)
{
    if (length == sizeof kAsk)
        currentEngine.load()->SendMessage(imvId, connectionId, message, length, kMessageType);
    return TNC_RESULT_SUCCESS;
}

TNC_Result NoOpConnectionCall(TNC_IMVID, TNC_ConnectionID)
{
    return TNC_RESULT_SUCCESS;
}

TNC_Result NoOpBind(TNC_IMVID, TNC_TNCS_BindFunctionPointer)
{
    return TNC_RESULT_SUCCESS;
}

// A scratch working folder and registry store for the whole run, removed at its end.
class ScratchFolder {
public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/vmd-handshake-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0)
            abort();
        folder = pattern;
        setenv("VERIMOND_REGISTRY", (folder + "/registry.db").c_str(), 1);
    }
    ~ScratchFolder()
    {
        CloseLog();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

private:
    std::string folder;
};

void SetLogSetting(const char* name, DWORD value)
{
    static ScratchFolder folder;
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Verimond Server", 0, nullptr, REG_OPTION_NON_VOLATILE,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    CloseLog();
}

// An initialised engine with imvCount IMVs that accept every message type, and a placeholder.
qlfRefPtr<CVerimondServerEngine> MakeEngine(uint32_t imvCount)
{
    qlfRefPtr<CVerimondServerEngine> engine(new CVerimondServerEngine);
    for (uint32_t imvId = 0; imvId < imvCount; ++imvId) {
        qlfRefPtr<COxaImv> imv(new COxaImv);
        imv->pfnInitialize = NoOpInitialize;
        imv->pfnNotifyConnectionChange = NoOpConnectionChange;
        imv->pfnReceiveMessage = AnswerAsk;
        imv->pfnSolicitRecommendation = NoOpConnectionCall;
        imv->pfnBatchEnding = NoOpConnectionCall;
        imv->pfnProvideBindFunction = NoOpBind;
        imv->info.nImvID = imvId;
        imv->info.sImvName = ("Imv" + std::to_string(imvId)).c_str();
        imv->info.nImvState = kImvStateInitialized;
        imv->info.aImvMessageTypes.pushBack(0xFFFFFFFFu);
        engine->imvs.pushBack(imv.get());
    }
    qlfRefPtr<CTncConnection> placeholder(new CTncConnection(0, TNC_CONNECTION_STATE_CREATE));
    engine->connections.resize(1);
    engine->connections.setAt(0, placeholder.get());
    engine->initialized = true;
    return engine;
}

// One 3315 per IMV, each with one rule.
qlfArray<unsigned char> ImvInformation(uint32_t imvCount)
{
    AvpWriter writer;
    for (uint32_t imvId = 0; imvId < imvCount; ++imvId) {
        unsigned char value[4];
        writer.OpenContainer(kAvpCodeImv);
        StoreBigEndian32(value, imvId);
        writer.WriteAvp(kAvpCodeImvId, kAvpFlagsWritten, kAvpVendor, value, sizeof value);
        StoreBigEndian32(value, 100 + imvId);
        writer.WriteAvp(kAvpCodePolicyRule, kAvpFlagsWritten, kAvpVendor, value, sizeof value);
        writer.CloseContainer();
    }
    qlfArray<unsigned char> bytes;
    bytes.append(writer.Data(), writer.WritePosition());
    return bytes;
}

qlfArray<unsigned char> Batch(const unsigned char* body, uint32_t length)
{
    AvpWriter writer;
    unsigned char type[4];
    StoreBigEndian32(type, kMessageType);
    writer.OpenContainer(kAvpCodeMessageBatch);
    writer.WriteHeader(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, sizeof type + length);
    writer.WriteRaw(type, sizeof type);
    writer.WriteRaw(body, length);
    writer.CloseContainer();
    qlfArray<unsigned char> bytes;
    bytes.append(writer.Data(), writer.WritePosition());
    return bytes;
}

// The appliance's user name and language, the same in every handshake.
struct ApplianceTexts {
    ApplianceTexts()
    {
        userName = "alice";
        language = "en";
    }
    qlfDumbStringImp<char> userName;
    qlfDumbStringImp<char> language;
};

void DeleteHandshake(CVerimondServerEngine& engine, uint32_t connectionId)
{
    const qlfArray<unsigned char> kNoAttributes;
    qlfArray<unsigned char> noReply;
    engine.NotifyConnectionChange(connectionId, TNC_CONNECTION_STATE_DELETE, kNoAttributes, nullptr, noReply);
}

// Arguments: IMV count, rounds (1 or 2), LogLevel.
void BM_Handshake(benchmark::State& state)
{
    const auto imvCount = static_cast<uint32_t>(state.range(0));
    const bool twoRounds = state.range(1) == 2;
    static qlfRefPtr<CVerimondServerEngine> engine;
    if (state.thread_index() == 0) {
        SetLogSetting("LogSize", 10'000'000);
        SetLogSetting("LogLevel", static_cast<DWORD>(state.range(2)));
        engine = MakeEngine(imvCount);
        currentEngine = engine.get();
    }
    const qlfArray<unsigned char> information = ImvInformation(imvCount);
    const qlfArray<unsigned char> ask = Batch(kAsk, sizeof kAsk);
    const qlfArray<unsigned char> done = Batch(kDone, sizeof kDone);
    const ApplianceTexts kTexts;

    for (auto _ : state) {
        uint32_t connectionId = 0;
        uint32_t version = 0;
        qlfArray<unsigned char> reply;
        uint32_t result = engine->BeginHandshake(0, kTexts.userName, kTexts.language, information,
                                                 twoRounds ? ask : done, &connectionId, &version, reply);
        if (twoRounds && result == TNC_RESULT_SUCCESS) {
            reply.clear();
            result = engine->ReceiveMessage(connectionId, done, &version, reply);
        }
        if (result != TNC_RESULT_SUCCESS) {
            state.SkipWithError("handshake failed");
            break;
        }
        benchmark::DoNotOptimize(reply.getData());
        DeleteHandshake(*engine, connectionId);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        currentEngine = nullptr;
        engine.reset();
    }
}

void HandshakeArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"imvs", "rounds", "log"});
    for (int64_t logLevel : {100, 0})
        for (int64_t imvs : {1, 4})
            for (int64_t rounds : {1, 2})
                benchmark->Args({imvs, rounds, logLevel});
}

BENCHMARK(BM_Handshake)->Apply(HandshakeArguments)->Threads(1)->Threads(8)->UseRealTime();

// The process's resident memory in KiB, 0 when it cannot be read.
uint64_t ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6));
    }
    return 0;
}

// The largest IMV information the front end passes on, 1 MiB: one IMV and rules of 16 bytes.
qlfArray<unsigned char> LargestImvInformation()
{
    AvpWriter writer;
    unsigned char value[4];
    writer.OpenContainer(kAvpCodeImv);
    StoreBigEndian32(value, 0);
    writer.WriteAvp(kAvpCodeImvId, kAvpFlagsWritten, kAvpVendor, value, sizeof value);
    while (writer.WritePosition() + kAvpVendorHeaderLength + sizeof value <= (1u << 20)) {
        StoreBigEndian32(value, writer.WritePosition());
        writer.WriteAvp(kAvpCodePolicyRule, kAvpFlagsWritten, kAvpVendor, value, sizeof value);
    }
    writer.CloseContainer();
    qlfArray<unsigned char> bytes;
    bytes.append(writer.Data(), writer.WritePosition());
    return bytes;
}

// 100 handshakes of the largest IMV information begun on one engine and left open, as a faulty
// appliance would: the resident memory they add, and how many were accepted.
void BM_LargeHandshakesHeld(benchmark::State& state)
{
    SetLogSetting("LogLevel", 0);
    qlfRefPtr<CVerimondServerEngine> engine = MakeEngine(1);
    currentEngine = engine.get();
    const qlfArray<unsigned char> information = LargestImvInformation();
    const qlfArray<unsigned char> done = Batch(kDone, sizeof kDone);
    const ApplianceTexts kTexts;
    for (auto _ : state) {
        const uint64_t before = ResidentKiB();
        std::vector<uint32_t> accepted;
        for (int handshake = 0; handshake < 100; ++handshake) {
            uint32_t connectionId = 0;
            uint32_t version = 0;
            qlfArray<unsigned char> reply;
            if (engine->BeginHandshake(0, kTexts.userName, kTexts.language, information, done, &connectionId, &version,
                                       reply) == TNC_RESULT_SUCCESS)
                accepted.push_back(connectionId);
        }
        state.counters["added_MiB"] = static_cast<double>(ResidentKiB() - before) / 1024;
        state.counters["accepted"] = static_cast<double>(accepted.size());
        for (uint32_t connectionId : accepted)
            DeleteHandshake(*engine, connectionId);
    }
    currentEngine = nullptr;
}

BENCHMARK(BM_LargeHandshakesHeld)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
