/*
 * Writes element lists with AvpWriter and reads them back with AvpReader to check that the two
 * agree. ReadTree rebuilds a tree of Node values, recursing into codes treated as containers, so a
 * whole nested reply compares against one expected tree. One test builds a reply with nested
 * containers, a policy rule and an embedded message list. The other writes random flat lists and
 * compares them field by field.
 */
#include "engine/avp_codes.h"
#include "engine/avp_reader.h"
#include "engine/avp_writer.h"
#include "engine/big_endian.h"
#include "tests/engine/avp_test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// One element as read back: containers listed with their children, depth first.
struct Node {
    uint32_t code;
    uint32_t vendor;
    Bytes payload;
    std::vector<Node> children;
    // The defaulted comparison also compares children recursively, so whole trees compare in one
    // expression.
    bool operator==(const Node&) const = default;
};

// Codes whose payload is read as a list of child elements rather than a value.
bool IsContainer(uint32_t code)
{
    return code == kAvpCodeReplyMessages || code == kAvpCodeMessageBatch || code == kAvpCodeImv ||
           code == kAvpCodePolicyMessages;
}

// Reads elements until Next fails, recursing into containers. unread gets the count of bytes left
// after the walk.
std::vector<Node> ReadTree(const unsigned char* data, size_t size, size_t* unread = nullptr)
{
    std::vector<Node> nodes;
    AvpReader reader(data, size);
    while (reader.Next()) {
        Node node{reader.Code(), reader.Vendor(), {}, {}};
        const unsigned char* payload = reader.Payload();
        size_t length = reader.PayloadLength();
        // A policy rule's payload starts with a 4-byte policy number, kept as the node's payload,
        // and only the rest is a child list. A payload shorter than 4 bytes is read whole as a
        // list.
        if (reader.Code() == kAvpCodePolicyRule && length >= 4) {
            node.payload.assign(payload, payload + 4);  // the policy number, then a list
            payload += 4;
            length -= 4;
        }
        if (IsContainer(reader.Code()) || reader.Code() == kAvpCodePolicyRule)
            node.children = ReadTree(payload, length);
        else
            node.payload.assign(payload, payload + length);
        nodes.push_back(std::move(node));
    }
    // Offset can exceed size when the final element lacks its padding. min keeps the subtraction
    // from wrapping and reports 0 in that case.
    if (unread)
        *unread = size - std::min(size, reader.Offset());
    return nodes;
}

Bytes Be32(uint32_t value)
{
    Bytes out(4);
    StoreBigEndian32(out.data(), value);
    return out;
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

void Write(AvpWriter& writer, uint32_t code, const Bytes& payload)
{
    ASSERT_TRUE(writer.WriteAvp(code, kAvpFlagsWritten, kAvpVendor, payload.data(), payload.size()));
}

TEST(AvpRoundTrip, MultiRoundReplyReadsBackAsWritten)
{
    AvpWriter policyMessages;
    // These messages go into a writer of their own. Its bytes are later embedded as one element's
    // payload, which ReadTree parses as children.
    Write(policyMessages, kAvpCodeMessage, Text("\x00\x1c\xb7\x02policy"s));
    Write(policyMessages, kAvpCodeMessage, Text("\x00\x1c\xb7\x03"s));

    AvpWriter reply;
    reply.OpenContainer(kAvpCodeReplyMessages);
    reply.OpenContainer(kAvpCodeMessageBatch);
    Write(reply, kAvpCodeMessage, Text("\x00\x1c\xb7\x01hello"s));
    reply.CloseContainer();
    reply.CloseContainer();
    for (uint32_t imv : {0u, 2u}) {
        reply.OpenContainer(kAvpCodeImv);
        Write(reply, kAvpCodeImvId, Be32(imv));
        reply.OpenContainer(kAvpCodePolicyRule);
        // The policy number goes in as raw bytes right after the rule's header, ahead of its child
        // elements.
        reply.WriteRaw(Be32(100 + imv).data(), 4);
        Write(reply, kAvpCodeRecommendation, Be32(1));
        Write(reply, kAvpCodeEvaluation, Be32(2));
        ASSERT_TRUE(reply.WriteAvp(kAvpCodePolicyMessages, kAvpFlagsWritten, kAvpVendor, policyMessages.Data(),
                                   policyMessages.WritePosition()));
        Write(reply, kAvpCodeReason, imv == 0 ? Text("too old") : Bytes{});
        reply.CloseContainer();
        reply.CloseContainer();
    }
    // Any refused write or unclosed container would make the lengths below disagree with the
    // expected tree.
    ASSERT_FALSE(reply.Overflowed());
    ASSERT_FALSE(reply.HasOpenContainer());

    const auto message = [](const std::string& body) { return Node{kAvpCodeMessage, kAvpVendor, Text(body), {}}; };
    const auto rule = [&](uint32_t imv, const std::string& reason) {
        return Node{kAvpCodePolicyRule,
                    kAvpVendor,
                    Be32(100 + imv),
                    {{kAvpCodeRecommendation, kAvpVendor, Be32(1), {}},
                     {kAvpCodeEvaluation, kAvpVendor, Be32(2), {}},
                     {kAvpCodePolicyMessages,
                      kAvpVendor,
                      {},
                      {message("\x00\x1c\xb7\x02policy"s), message("\x00\x1c\xb7\x03"s)}},
                     {kAvpCodeReason, kAvpVendor, Text(reason), {}}}};
    };
    const std::vector<Node> expected = {
        {kAvpCodeReplyMessages,
         kAvpVendor,
         {},
         {{kAvpCodeMessageBatch, kAvpVendor, {}, {message("\x00\x1c\xb7\x01hello"s)}}}},
        {kAvpCodeImv, kAvpVendor, {}, {{kAvpCodeImvId, kAvpVendor, Be32(0), {}}, rule(0, "too old")}},
        {kAvpCodeImv, kAvpVendor, {}, {{kAvpCodeImvId, kAvpVendor, Be32(2), {}}, rule(2, "")}},
    };
    // Starting at 1 shows that ReadTree stores 0, meaning every written byte was read.
    size_t unread = 1;
    EXPECT_EQ(ReadTree(reply.Data(), reply.WritePosition(), &unread), expected);
    EXPECT_EQ(unread, 0u);
}

TEST(AvpRoundTrip, RandomFlatListsReadBackElementForElement)
{
    // A fixed seed gives every run the same lists.
    std::mt19937 random(7351);
    for (int round = 0; round < 200; ++round) {
        AvpWriter writer;
        struct Written {
            uint32_t code;
            unsigned char flags;
            uint32_t vendor;
            Bytes payload;
        };
        std::vector<Written> written;
        // Each list has 0 to 11 elements, each with a random code, flags byte and vendor, and a
        // payload of 0 to 69 bytes.
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            Written w{static_cast<uint32_t>(random()), static_cast<unsigned char>(random()),
                      static_cast<uint32_t>(random()), Bytes(random() % 70)};
            for (auto& b : w.payload)
                b = static_cast<unsigned char>(random());
            ASSERT_TRUE(writer.WriteAvp(w.code, w.flags, w.vendor, w.payload.data(), w.payload.size()));
            // Each element ends padded to a multiple of four bytes.
            EXPECT_EQ(writer.WritePosition() % 4, 0u);
            written.push_back(w);
        }
        AvpReader reader(writer.Data(), writer.WritePosition());
        for (const Written& w : written) {
            ASSERT_TRUE(reader.Next());
            EXPECT_EQ(reader.Code(), w.code);
            EXPECT_EQ(reader.Flags(), w.flags);
            // The vendor number is written and read back only when the flags carry the vendor bit;
            // otherwise Vendor reads 0.
            EXPECT_EQ(reader.Vendor(), (w.flags & kAvpFlagVendor) ? w.vendor : 0u);
            EXPECT_EQ(Bytes(reader.Payload(), reader.Payload() + reader.PayloadLength()), w.payload);
        }
        EXPECT_FALSE(reader.Next());
        // The reader ends exactly at the writer's position, because the writer always writes the
        // final element's padding.
        EXPECT_EQ(reader.Offset(), writer.WritePosition());
    }
}

}  // namespace
