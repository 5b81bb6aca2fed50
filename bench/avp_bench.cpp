// Encode and decode throughput of a multi-round reply and of a message batch, each beside a
// plain memcpy of the same bytes.
#include "engine/avp_codes.h"
#include "engine/avp_reader.h"
#include "engine/avp_writer.h"
#include "engine/big_endian.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Puts the vendor above an 8-bit subtype of 1, so the value fits in 32 bits only while kAvpVendor
// is below 2^24.
constexpr uint32_t kMessageType = (kAvpVendor << 8) | 1;

// Builds a 4-byte big-endian type followed by bodyLength filler bytes of 0x5a; Message(200), for
// example, is 204 bytes.
Bytes Message(size_t bodyLength)
{
    Bytes message(4 + bodyLength, 0x5a);
    StoreBigEndian32(message.data(), kMessageType);
    return message;
}

// The whole message, type included, becomes the payload of one vendor AVP.
void WriteMessage(AvpWriter& writer, const Bytes& message)
{
    writer.WriteAvp(kAvpCodeMessage, kAvpFlagsWritten, kAvpVendor, message.data(), message.size());
}

// Numbers travel as 4-byte big-endian payloads, which is the shape the Decode leaf branch reads
// back.
void WriteValue(AvpWriter& writer, uint32_t code, uint32_t value)
{
    unsigned char bytes[4];
    StoreBigEndian32(bytes, value);
    writer.WriteAvp(code, kAvpFlagsWritten, kAvpVendor, bytes, 4);
}

// Queued messages of one round: one batch container of six messages, 200 to 1,500 bytes.
const std::vector<Bytes>& BatchMessages()
{
    // Built once on the first call and reused, so the encode loops do not time these allocations;
    // the bodies total 3477 bytes, or 3501 with their type fields.
    static const std::vector<Bytes> messages = {Message(200), Message(480), Message(1500),
                                                Message(64), Message(900), Message(333)};
    return messages;
}

// Each OpenContainer here is paired with a CloseContainer, so the six messages end up inside a
// single batch container.
void EncodeBatch(AvpWriter& writer)
{
    writer.OpenContainer(kAvpCodeMessageBatch);
    for (const Bytes& message : BatchMessages())
        WriteMessage(writer, message);
    writer.CloseContainer();
}

// Runs an encoder on a fresh writer and copies out the first WritePosition bytes; the Run
// functions call it outside their timed loops to get sizes and decode input.
Bytes Encoded(void (*encode)(AvpWriter&))
{
    AvpWriter writer;
    encode(writer);
    return Bytes(writer.Data(), writer.Data() + writer.WritePosition());
}

// The policy messages of one rule: two messages of 40 bytes.
void EncodePolicyMessages(AvpWriter& writer)
{
    WriteMessage(writer, Message(40));
    WriteMessage(writer, Message(40));
}

// A multi-round reply: the queued batch, then three IMVs with two rules each; every rule
// carries two policy messages and a reason.
void EncodeReply(AvpWriter& writer)
{
    // Encoded once and reused as the opaque payload of every rule, so the reply loop only copies
    // these two 44-byte messages.
    static const Bytes policyMessages = Encoded(EncodePolicyMessages);
    // The length passed at the reason AVP is sizeof minus one, which leaves out the terminating
    // NUL.
    static const char kReason[] = "Antivirus signatures are older than 7 days";
    // The batch container sits inside the reply-messages container, so Decode has to go down two
    // levels to reach the messages.
    writer.OpenContainer(kAvpCodeReplyMessages);
    EncodeBatch(writer);
    writer.CloseContainer();
    // Three IMVs with two rules each give six rule containers per reply.
    for (uint32_t imv = 0; imv < 3; ++imv) {
        writer.OpenContainer(kAvpCodeImv);
        WriteValue(writer, kAvpCodeImvId, imv);
        for (uint32_t rule = 0; rule < 2; ++rule) {
            unsigned char number[4];
            // Each rule gets a distinct number from 1000 to 1005; imv 2, rule 1, for example,
            // gives 1000 + 4 + 1 = 1005.
            StoreBigEndian32(number, 1000 + imv * 2 + rule);
            writer.OpenContainer(kAvpCodePolicyRule);
            // The rule number is written as 4 bare bytes at the start of the container, with no
            // AVP header; Decode reads them before it parses the rest as AVPs.
            writer.WriteRaw(number, 4);
            WriteValue(writer, kAvpCodeRecommendation, 1);
            WriteValue(writer, kAvpCodeEvaluation, 2);
            writer.WriteAvp(kAvpCodePolicyMessages, kAvpFlagsWritten, kAvpVendor, policyMessages.data(),
                            policyMessages.size());
            writer.WriteAvp(kAvpCodeReason, kAvpFlagsWritten, kAvpVendor, kReason, sizeof kReason - 1);
            writer.CloseContainer();
        }
        writer.CloseContainer();
    }
}

// Only these codes have payloads that Decode parses again as AVP sequences; the policy-messages
// payload counts as one of them.
bool IsList(uint32_t code)
{
    return code == kAvpCodeReplyMessages || code == kAvpCodeMessageBatch || code == kAvpCodeImv ||
           code == kAvpCodePolicyMessages;
}

// Visits every element, descending into containers and rules; sums what a parser would read.
uint64_t Decode(const unsigned char* data, size_t size)
{
    uint64_t seen = 0;
    AvpReader reader(data, size);
    while (reader.Next()) {
        // AVPs from other vendors are skipped without reading their payloads.
        if (reader.Vendor() != kAvpVendor)
            continue;
        const uint32_t code = reader.Code();
        if (IsList(code)) {
            seen += Decode(reader.Payload(), reader.PayloadLength());
        } else if (code == kAvpCodePolicyRule && reader.PayloadLength() >= 4) {
            seen += LoadBigEndian32(reader.Payload());
            seen += Decode(reader.Payload() + 4, reader.PayloadLength() - 4);
        } else if (reader.PayloadLength() >= 4) {
            // A leaf adds its first 4 bytes as a number plus its length; a value AVP holding 1
            // adds 1 + 4 = 5. Payloads shorter than 4 bytes add nothing.
            seen += LoadBigEndian32(reader.Payload()) + reader.PayloadLength();
        }
    }
    return seen;
}

void RunEncode(benchmark::State& state, void (*encode)(AvpWriter&))
{
    // The size is measured once, so that bytes processed count the encoded output of one call per
    // iteration.
    const size_t size = Encoded(encode).size();
    for (auto _ : state) {
        // Writer construction falls inside the timed loop along with the encoding.
        AvpWriter writer;  // a reply writer lives for one call
        encode(writer);
        benchmark::DoNotOptimize(writer.Data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void RunDecode(benchmark::State& state, void (*encode)(AvpWriter&))
{
    // Encoded once, so the loop times decoding alone.
    const Bytes bytes = Encoded(encode);
    for (auto _ : state)
        benchmark::DoNotOptimize(Decode(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void RunCopy(benchmark::State& state, void (*encode)(AvpWriter&))
{
    const Bytes bytes = Encoded(encode);
    // The destination is allocated once; ClobberMemory keeps each copy from being treated as dead
    // stores.
    Bytes copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Each encoder is registered for encode, decode and copy, so all three report throughput over the
// same byte count.
BENCHMARK_CAPTURE(RunEncode, Reply, EncodeReply);
BENCHMARK_CAPTURE(RunDecode, Reply, EncodeReply);
BENCHMARK_CAPTURE(RunCopy, Reply, EncodeReply);
BENCHMARK_CAPTURE(RunEncode, Batch, EncodeBatch);
BENCHMARK_CAPTURE(RunDecode, Batch, EncodeBatch);
BENCHMARK_CAPTURE(RunCopy, Batch, EncodeBatch);

}  // namespace
