// Handshakes under threads: IMVs that call back from threads of their own while the engine waits
// in their entry points, rounds of one connection that must not interleave, and many
// connections running at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/handshake_fixture.h"

namespace {

constexpr uint32_t kType = 0x701;

// The results of kOneImvOneRule's rule with those values.
Bytes ResultOfRule42(uint32_t recommendation, uint32_t evaluation, const std::string& reason = "")
{
    return Avp(kAvpCodeImv,
               Concat({Avp(kAvpCodeImvId, UInt32Bytes(0)),
                       Avp(kAvpCodePolicyRule,
                           Concat({UInt32Bytes(42), Avp(kAvpCodeRecommendation, UInt32Bytes(recommendation)),
                                   Avp(kAvpCodeEvaluation, UInt32Bytes(evaluation)), Avp(kAvpCodePolicyMessages, {}),
                                   Avp(kAvpCodeReason, TextBytes(reason))}))}));
}

Bytes QueuedReply(const std::vector<TestMessage>& queued, const Bytes& results)
{
    Bytes messages;
    for (const TestMessage& message : queued)
        messages = Concat({messages, MessageAvp(message)});
    return Concat({Avp(kAvpCodeReplyMessages, Avp(kAvpCodeMessageBatch, messages)), results});
}

class HandshakeConcurrencyTest : public HandshakeFixture {
protected:
    HandshakeConcurrencyTest()
    {
        COxaImv* imv = AddImv("Alpha");
        SetMessageTypes(imv, {0xFFFFFFFFu});
    }
};

// Every entry point the engine calls during a handshake hands its callbacks to a thread of the
// IMV and waits for it: no engine lock may be held across the call.
TEST_F(HandshakeConcurrencyTest, ImvCallingBackFromItsOwnThreadInsideEntryPoints)
{
    std::vector<std::string> seen;
    fakes.SetHook([&](const FakeImvCall& call) {
        if (call.entryPoint == "Terminate")
            return;
        std::thread worker([&] {
            TNC_UInt32 length = 0;
            unsigned char language[8] = {};
            EXPECT_EQ(engine->GetAttribute(call.imvId, call.connectionId, 1, sizeof language, language, &length),
                      static_cast<uint32_t>(TNC_RESULT_SUCCESS));
            if (call.entryPoint == "ReceiveMessage" || call.entryPoint == "BatchEnding") {
                EXPECT_EQ(Send(call, {kType, TextBytes(call.entryPoint)}), static_cast<uint32_t>(TNC_RESULT_SUCCESS));
            }
            if (call.entryPoint == "SolicitRecommendation") {
                engine->ProvideRecommendation(call.imvId, call.connectionId, TNC_IMV_ACTION_RECOMMENDATION_ALLOW,
                                              TNC_IMV_EVALUATION_RESULT_COMPLIANT);
                const Bytes reason = TextBytes("ok");
                engine->SetAttribute(call.imvId, call.connectionId, 2, 2, reason.data());
            }
        });
        worker.join();
        seen.push_back(call.entryPoint);
    });

    uint32_t connectionId = 0;
    const RoundAnswer first = Begin(kOneImvOneRule, MessageBatch({{kType, TextBytes("m")}}), connectionId);
    EXPECT_EQ(first.result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(first.reply, QueuedReply({{kType, TextBytes("ReceiveMessage")}, {kType, TextBytes("BatchEnding")}},
                                       ResultOfRule42(3, 4)));
    const RoundAnswer second = Receive(connectionId, {});
    EXPECT_EQ(second.result, TNC_RESULT_SUCCESS);
    EXPECT_EQ(second.reply, ResultOfRule42(0, 0, "ok"));
    EXPECT_EQ(Delete(connectionId), TNC_RESULT_SUCCESS);
    EXPECT_EQ(seen, (std::vector<std::string>{"NotifyConnectionChange", "NotifyConnectionChange", "ReceiveMessage",
                                              "BatchEnding", "SolicitRecommendation", "NotifyConnectionChange"}));
}

// A second request for the connection arrives while the first round is delivering: it waits for
// that round to end, and each reply carries only its own round's messages.
TEST_F(HandshakeConcurrencyTest, RoundsOfOneConnectionDoNotInterleave)
{
    // A first round that queues a message, so the handshake goes on.
    fakes.SetHook([&](const FakeImvCall& call) {
        if (call.entryPoint == "ReceiveMessage")
            Send(call, {kType, call.message});
    });
    uint32_t connectionId = 0;
    ASSERT_EQ(Begin(kOneImvOneRule, MessageBatch({{kType, TextBytes("start")}}), connectionId).result,
              TNC_RESULT_SUCCESS);
    fakes.Reset();

    std::mutex mutex;
    std::condition_variable changed;
    bool secondDelivered = false;
    bool overlapped = false;
    std::vector<std::string> order;
    RoundAnswer second;
    std::thread secondRequest;
    fakes.SetHook([&](const FakeImvCall& call) {
        const std::string tag = call.entryPoint + (call.message.empty() ? "" : ":" + std::string(call.message.begin(), call.message.end()));
        {
            std::lock_guard<std::mutex> guard(mutex);
            order.push_back(tag);
        }
        if (tag == "ReceiveMessage:A") {
            secondRequest = std::thread([&] { second = Receive(connectionId, MessageBatch({{kType, TextBytes("B")}})); });
            // Give an unserialised second round every chance to start delivering now.
            std::unique_lock<std::mutex> lock(mutex);
            overlapped = changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return secondDelivered; });
        } else if (tag == "ReceiveMessage:B") {
            std::lock_guard<std::mutex> guard(mutex);
            secondDelivered = true;
            changed.notify_all();
        }
        if (call.entryPoint == "ReceiveMessage")
            Send(call, {kType, call.message});
    });

    const RoundAnswer first = Receive(connectionId, MessageBatch({{kType, TextBytes("A")}}));
    secondRequest.join();

    EXPECT_FALSE(overlapped);
    EXPECT_EQ(first.reply, QueuedReply({{kType, TextBytes("A")}}, ResultOfRule42(3, 4)));
    EXPECT_EQ(second.reply, QueuedReply({{kType, TextBytes("B")}}, ResultOfRule42(3, 4)));
    EXPECT_EQ(order, (std::vector<std::string>{"ReceiveMessage:A", "BatchEnding", "ReceiveMessage:B", "BatchEnding"}));
}

// Handshakes of two rounds on separate connections from many threads at once; each IMV echoes
// the message it receives and recommends when asked.
TEST_F(HandshakeConcurrencyTest, ManyConnectionsRunHandshakesAtOnce)
{
    constexpr int kThreads = 8;
    constexpr int kHandshakesPerThread = 40;
    fakes.SetHook([&](const FakeImvCall& call) {
        if (call.entryPoint == "ReceiveMessage")
            Send(call, {kType, call.message});
        else if (call.entryPoint == "SolicitRecommendation")
            engine->ProvideRecommendation(call.imvId, call.connectionId, TNC_IMV_ACTION_RECOMMENDATION_ISOLATE,
                                          TNC_IMV_EVALUATION_RESULT_NONCOMPLIANT_MINOR);
    });

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kHandshakesPerThread; ++i) {
                const Bytes body = TextBytes("thread " + std::to_string(t) + " handshake " + std::to_string(i));
                uint32_t connectionId = 0;
                const RoundAnswer first = Begin(kOneImvOneRule, MessageBatch({{kType, body}}), connectionId);
                ASSERT_EQ(first.result, TNC_RESULT_SUCCESS);
                EXPECT_EQ(first.reply, QueuedReply({{kType, body}}, ResultOfRule42(3, 4)));
                const RoundAnswer second = Receive(connectionId, {});
                EXPECT_EQ(second.result, TNC_RESULT_SUCCESS);
                EXPECT_EQ(second.reply, ResultOfRule42(2, 1));
                EXPECT_TRUE(Receive(connectionId, {}).reply.empty());
                EXPECT_EQ(Delete(connectionId), TNC_RESULT_SUCCESS);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(fakes.CallsTo("SolicitRecommendation").size(), static_cast<size_t>(kThreads * kHandshakesPerThread));
    for (uint32_t connectionId = 1; connectionId < engine->connections.getSize(); ++connectionId)
        EXPECT_EQ(SlotOf(connectionId), nullptr);
}

}  // namespace
