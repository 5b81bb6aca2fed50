// The appliance's payloads of one handshake with the scanner plug-in (types=1CB701
// answer=delivery recommend=2/1) and the engine's replies, as golden AVP bytes.
#pragma once

// kOneImvOneRule (IMV 0 with one rule of policy number 42) and Concat come with the engine's
// handshake helpers.
#include "tests/engine/handshake_fixture.h"

#include <cstdint>
#include <string>

// The scanner: answers every message with "ack:" and its body, recommends 2/1 when asked.
inline const char* const kScannerMode = "types=1CB701 answer=delivery recommend=2/1";

// One batch with the message "hello", then one with "again", both of type 0x1CB701.
inline const Bytes kHelloBatch = FromHex(
    "00000CE4 C0000024 00001CB7"
    "  00000CE7 C0000015 00001CB7 001CB701 68656C6C 6F000000");
inline const Bytes kAgainBatch = FromHex(
    "00000CE4 C0000024 00001CB7"
    "  00000CE7 C0000015 00001CB7 001CB701 61676169 6E000000");
inline const Bytes kEmptyBatch = FromHex("00000CE4 C000000C 00001CB7");

// Rule 42 of IMV 0 with its recommendation and evaluation, no messages and no reason.
inline Bytes ResultOfRule42(uint32_t recommendation, uint32_t evaluation)
{
    return FromHex(
        "00000CF3 C0000064 00001CB7"
        "  00000CF4 C0000010 00001CB7 00000000"
        "  00000CF5 C0000048 00001CB7 0000002A"
        "    00000CF8 C0000010 00001CB7 0000000" + std::to_string(recommendation) +
        "    00000CF9 C0000010 00001CB7 0000000" + std::to_string(evaluation) +
        "    00000CFA C000000C 00001CB7"
        "    00000CFB C000000C 00001CB7");
}

// The scanner's answers of the first two rounds, each a multi-round reply with rule 42 unset.
inline const Bytes kAckHelloReply = Concat({FromHex("00000013 C0000034 00001CB7"
                                                     "  00000CE4 C0000028 00001CB7"
                                                     "    00000CE7 C0000019 00001CB7 001CB701 61636B3A 68656C6C 6F000000"),
                                            ResultOfRule42(3, 4)});
inline const Bytes kAckAgainReply = Concat({FromHex("00000013 C0000034 00001CB7"
                                                     "  00000CE4 C0000028 00001CB7"
                                                     "    00000CE7 C0000019 00001CB7 001CB701 61636B3A 61676169 6E000000"),
                                            ResultOfRule42(3, 4)});
