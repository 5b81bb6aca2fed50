// Handshakes run in-process on an EngineFixture engine: the appliance's payloads built from
// parts, its requests as one call each, and the answer of each round.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/avp_codes.h"
#include "engine/avp_writer.h"
#include "engine/big_endian.h"
#include "tests/engine/avp_test_bytes.h"
#include "tests/engine/engine_fixture.h"

inline qlfArray<unsigned char> ToArray(const Bytes& bytes)
{
    qlfArray<unsigned char> array;
    array.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return array;
}

inline Bytes ToBytes(const qlfArray<unsigned char>& array)
{
    return Bytes(array.begin(), array.end());
}

inline Bytes TextBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// One element with flags 0xC0 and vendor 7351.
inline Bytes Avp(uint32_t code, const Bytes& payload)
{
    AvpWriter writer;
    writer.WriteAvp(code, kAvpFlagsWritten, kAvpVendor, payload.data(), payload.size());
    return Output(writer);
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

inline Bytes UInt32Bytes(uint32_t value)
{
    Bytes bytes(4);
    StoreBigEndian32(bytes.data(), value);
    return bytes;
}

struct TestMessage {
    uint32_t type = 0;
    Bytes body{};
};

// A 3303: the type as 4 bytes, then the body.
inline Bytes MessageAvp(const TestMessage& message)
{
    return Avp(kAvpCodeMessage, Concat({UInt32Bytes(message.type), message.body}));
}

// A batch of one 3300 holding the messages; no messages give an empty batch.
inline Bytes MessageBatch(const std::vector<TestMessage>& messages)
{
    if (messages.empty())
        return {};
    Bytes children;
    for (const TestMessage& message : messages) {
        const Bytes element = MessageAvp(message);
        children.insert(children.end(), element.begin(), element.end());
    }
    return Avp(kAvpCodeMessageBatch, children);
}

struct TestRule {
    uint32_t policyNumber = 0;
    std::string policyText{};
    std::string policyExtraText{};
};

// A 3317 with its policy number and, when not empty, its 3318 and 3319.
inline Bytes RuleAvp(const TestRule& rule)
{
    Bytes payload = UInt32Bytes(rule.policyNumber);
    if (!rule.policyText.empty())
        payload = Concat({payload, Avp(kAvpCodePolicyText, TextBytes(rule.policyText))});
    if (!rule.policyExtraText.empty())
        payload = Concat({payload, Avp(kAvpCodePolicyExtraText, TextBytes(rule.policyExtraText))});
    return Avp(kAvpCodePolicyRule, payload);
}

struct TestImvBlock {
    uint32_t imvId = 0;
    std::vector<TestRule> rules{};
};

// IMV information: one 3315 per block, each a 3316 and the block's rules.
inline Bytes ImvInformation(const std::vector<TestImvBlock>& blocks)
{
    Bytes information;
    for (const TestImvBlock& block : blocks) {
        Bytes children = Avp(kAvpCodeImvId, UInt32Bytes(block.imvId));
        for (const TestRule& rule : block.rules)
            children = Concat({children, RuleAvp(rule)});
        information = Concat({information, Avp(kAvpCodeImv, children)});
    }
    return information;
}

// IMV 0 with one rule of policy number 42 and no texts.
inline const Bytes kOneImvOneRule = FromHex(
    "00000CF3 C000002C 00001CB7"
    "  00000CF4 C0000010 00001CB7 00000000"
    "  00000CF5 C0000010 00001CB7 0000002A");

// The result block of kOneImvOneRule while the rule has recommendation 3 and evaluation 4.
inline const Bytes kUnsetResultOfRule42 = FromHex(
    "00000CF3 C0000064 00001CB7"
    "  00000CF4 C0000010 00001CB7 00000000"
    "  00000CF5 C0000048 00001CB7 0000002A"
    "    00000CF8 C0000010 00001CB7 00000003"
    "    00000CF9 C0000010 00001CB7 00000004"
    "    00000CFA C000000C 00001CB7"
    "    00000CFB C000000C 00001CB7");

// What one request gave back.
struct RoundAnswer {
    uint32_t result = 0;
    uint32_t version = 0xDEADBEEF;  // left so when not written
    Bytes reply;
};

class HandshakeFixture : public EngineFixture {
protected:
    static constexpr uint32_t kUnwrittenId = 0xDEADBEEF;

    HandshakeFixture() { engine->imvListVersion = kImvListVersion; }
    // A test's hook refers to its locals; the engine's teardown still calls the IMVs.
    ~HandshakeFixture() override { fakes.SetHook(nullptr); }

    RoundAnswer Begin(const Bytes& imvInformation, const Bytes& firstBatch, uint32_t& connectionId,
                      const char* userName = "alice", const char* language = "en")
    {
        qlfDumbStringImp<char> user;
        user = userName;
        qlfDumbStringImp<char> preferred;
        preferred = language;
        qlfArray<unsigned char> reply;
        RoundAnswer answer;
        connectionId = kUnwrittenId;
        answer.result = engine->BeginHandshake(3, user, preferred, ToArray(imvInformation), ToArray(firstBatch),
                                               &connectionId, &answer.version, reply);
        answer.reply = ToBytes(reply);
        return answer;
    }

    RoundAnswer Receive(uint32_t connectionId, const Bytes& batch)
    {
        qlfArray<unsigned char> reply;
        RoundAnswer answer;
        answer.result = engine->ReceiveMessage(connectionId, ToArray(batch), &answer.version, reply);
        answer.reply = ToBytes(reply);
        return answer;
    }

    uint32_t Delete(uint32_t connectionId)
    {
        qlfArray<unsigned char> attributes;
        qlfArray<unsigned char> reply;
        return engine->NotifyConnectionChange(connectionId, TNC_CONNECTION_STATE_DELETE, attributes, nullptr, reply);
    }

    static void SetMessageTypes(COxaImv* imv, std::initializer_list<uint32_t> types)
    {
        qlfCriticalSectionLock imvObjectLock(imv->lock);
        imv->info.aImvMessageTypes.clear();
        for (uint32_t type : types)
            imv->info.aImvMessageTypes.pushBack(type);
    }

    static bool IsComplete(CTncConnection& connection)
    {
        qlfCriticalSectionLock connectionLock(connection.lock);
        return connection.handshakeComplete;
    }

    // Queues a message of the IMV as TNC_TNCS_SendMessage does.
    uint32_t Send(const FakeImvCall& call, const TestMessage& message)
    {
        return engine->SendMessage(call.imvId, call.connectionId, message.body.data(),
                                   static_cast<uint32_t>(message.body.size()), message.type);
    }

    static constexpr uint32_t kImvListVersion = 17;
};
