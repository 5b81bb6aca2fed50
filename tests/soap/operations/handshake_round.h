// One round of a handshake as the appliance sees it: the base64 members of a request, and the
// result, connection ID and decoded reply of the service's answer.
#pragma once

#include "tests/engine/avp_test_bytes.h"
#include "tests/soap/operations/response_text.h"
#include "tests/soap/raw_exchange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

// The member element with the bytes in base64.
inline std::string Blob(const char* name, const Bytes& bytes)
{
    return std::string("<") + name + ">" + Base64Encoded(bytes) + "</" + name + ">";
}

struct Round {
    uint32_t tncResult = 0;
    uint32_t connectionId = 0;
    std::optional<Bytes> reply;
};

// The answer's members; it must be an HTTP 200 answer with IMV-list version 1.
inline Round RoundOf(const HttpAnswer& answer)
{
    EXPECT_EQ(200, answer.status) << answer.envelope;
    const std::string body = bodyOf(answer.envelope);
    Round round;
    round.tncResult = static_cast<uint32_t>(std::stoul(MemberText(body, "nTncResult").value_or("999")));
    round.connectionId = static_cast<uint32_t>(std::stoul(MemberText(body, "nConnectionID").value_or("0")));
    if (const std::optional<std::string> reply = MemberText(body, "strBinaryVerimondServerResponse"))
        round.reply = Base64Decoded(*reply);
    EXPECT_EQ(MemberText(body, "nOutImvListVersionNumber"), "1") << body;
    return round;
}
