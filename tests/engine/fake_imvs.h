// In-process IMVs for the engine tests: plain entry points set into COxaImv objects. Every call
// is recorded with its arguments; each answers what the test set for its entry point and IMV ID
// (success by default), and runs the test's hook, with no lock held, before it answers.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/oxa_imv.h"
#include "engine/tnc_ifimv.h"
#include "foundation/qlf_ref_ptr.h"

// One entry-point call as recorded; the message bytes are copied in, so a recorded call stays
// readable after the engine's buffer is gone.
struct FakeImvCall {
    std::string entryPoint;  // the entry point's name without "TNC_IMV_"
    uint32_t imvId = 0;
    uint32_t connectionId = 0;
    uint32_t value = 0;  // the new state or the message type; 0 for the others
    std::vector<unsigned char> message;
};

// Shared by every fake IMV, since the fake entry points are plain functions with no object of
// their own; calls, answers and the hook last across tests until Reset.
class FakeImvRecord {
public:
    using Hook = std::function<void(const FakeImvCall&)>;

    static FakeImvRecord& Get()
    {
        // A function-local static, so the whole test binary has exactly one record, created on
        // first use.
        static FakeImvRecord record;
        return record;
    }

    // A hook already running on another thread is unaffected, because Record runs its own copy of
    // the hook.
    void Reset()
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.clear();
        answers.clear();
        hook = nullptr;
    }

    // Keyed by entry-point name without "TNC_IMV_" and by IMV ID. A second call for the same pair
    // replaces the first answer.
    void SetAnswer(const std::string& entryPoint, uint32_t imvId, TNC_Result answer)
    {
        std::lock_guard<std::mutex> guard(mutex);
        answers[{entryPoint, imvId}] = answer;
    }

    void SetHook(Hook newHook)
    {
        std::lock_guard<std::mutex> guard(mutex);
        hook = std::move(newHook);
    }

    // Returns copies in call order under the lock, so a test can read them while IMV threads go on
    // recording.
    std::vector<FakeImvCall> CallsTo(const std::string& entryPoint) const
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<FakeImvCall> found;
        for (const FakeImvCall& call : calls) {
            if (call.entryPoint == entryPoint)
                found.push_back(call);
        }
        return found;
    }

    // For example, with Terminate recorded for IMVs 1, 1 and 2, CountOf("Terminate", 1) is 2.
    size_t CountOf(const std::string& entryPoint, uint32_t imvId) const
    {
        size_t count = 0;
        for (const FakeImvCall& call : CallsTo(entryPoint))
            count += call.imvId == imvId ? 1 : 0;
        return count;
    }

    // The lock is held only to append the call, find its answer and copy the hook. The hook runs
    // unlocked, so it can call the engine, and the engine can reach another fake entry point and
    // Record again without deadlocking on this non-recursive mutex.
    TNC_Result Record(FakeImvCall call)
    {
        Hook current;
        // Success unless the test set an answer for this entry point and IMV ID.
        TNC_Result answer = TNC_RESULT_SUCCESS;
        {
            std::lock_guard<std::mutex> guard(mutex);
            calls.push_back(call);
            const auto found = answers.find({call.entryPoint, call.imvId});
            if (found != answers.end())
                answer = found->second;
            // A copy, so a SetHook or Reset from another thread cannot destroy the function while
            // it runs.
            current = hook;
        }
        if (current)
            current(call);
        return answer;
    }

private:
    // Mutable so that the const CallsTo can lock it.
    mutable std::mutex mutex;
    std::vector<FakeImvCall> calls;
    std::map<std::pair<std::string, uint32_t>, TNC_Result> answers;
    Hook hook;
};

namespace fake_imv {

// Records one call and gives its answer.
inline TNC_Result Answer(const char* entryPoint, TNC_IMVID imvId, TNC_ConnectionID connectionId = 0,
                         TNC_UInt32 value = 0, std::vector<unsigned char> message = {})
{
    FakeImvCall call;
    call.entryPoint = entryPoint;
    call.imvId = static_cast<uint32_t>(imvId);
    call.connectionId = static_cast<uint32_t>(connectionId);
    call.value = static_cast<uint32_t>(value);
    call.message = std::move(message);
    return FakeImvRecord::Get().Record(std::move(call));
}

inline TNC_Result Initialize(TNC_IMVID imvId, TNC_Version, TNC_Version, TNC_Version* actualVersion)
{
    // Written before the call is recorded and whatever the set answer is, so even a failing
    // Initialize reports version 1.
    if (actualVersion != nullptr)
        *actualVersion = TNC_IFIMV_VERSION_1;
    return Answer("Initialize", imvId);
}

inline TNC_Result NotifyConnectionChange(TNC_IMVID imvId, TNC_ConnectionID connectionId, TNC_ConnectionState state)
{
    return Answer("NotifyConnectionChange", imvId, connectionId, state);
}

inline TNC_Result ReceiveMessage(TNC_IMVID imvId, TNC_ConnectionID connectionId, TNC_BufferReference message,
                                 TNC_UInt32 length, TNC_MessageType type)
{
    std::vector<unsigned char> bytes;
    // A zero length never reads the message pointer, which may then be null.
    if (length != 0)
        bytes.assign(message, message + length);
    // The message type goes into FakeImvCall::value.
    return Answer("ReceiveMessage", imvId, connectionId, type, std::move(bytes));
}

inline TNC_Result SolicitRecommendation(TNC_IMVID imvId, TNC_ConnectionID connectionId)
{
    return Answer("SolicitRecommendation", imvId, connectionId);
}

inline TNC_Result BatchEnding(TNC_IMVID imvId, TNC_ConnectionID connectionId)
{
    return Answer("BatchEnding", imvId, connectionId);
}

inline TNC_Result Terminate(TNC_IMVID imvId)
{
    return Answer("Terminate", imvId);
}

inline TNC_Result ProvideBindFunction(TNC_IMVID imvId, TNC_TNCS_BindFunctionPointer)
{
    return Answer("ProvideBindFunction", imvId);
}

}  // namespace fake_imv

// A new IMV object with every fake entry point, named name, with that ID and state.
inline qlfRefPtr<COxaImv> MakeFakeImv(uint32_t imvId, const char* name, uint32_t state = kImvStateInitialized)
{
    // All IMVs made here share the same seven functions, so recorded calls and set answers are
    // told apart only by the IMV ID passed to them.
    qlfRefPtr<COxaImv> imv(new COxaImv);
    imv->pfnInitialize = fake_imv::Initialize;
    imv->pfnNotifyConnectionChange = fake_imv::NotifyConnectionChange;
    imv->pfnReceiveMessage = fake_imv::ReceiveMessage;
    imv->pfnSolicitRecommendation = fake_imv::SolicitRecommendation;
    imv->pfnBatchEnding = fake_imv::BatchEnding;
    imv->pfnTerminate = fake_imv::Terminate;
    imv->pfnProvideBindFunction = fake_imv::ProvideBindFunction;
    imv->info.nImvID = imvId;
    imv->info.sImvName = name;
    imv->info.nImvState = state;
    return imv;
}
