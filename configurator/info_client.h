// InfoClient: one trusted client, an IPv4 range with its shared secret.
#pragma once

#include <cstdint>
#include <string>

class InfoClient {
public:
    virtual ~InfoClient() = default;

    // What the secret column shows: the mask when a secret is stored, else empty.
    std::string maskedSecret;
    // The shared secret as {kvq} text with key index 1; written as SharedSecret.
    std::string encryptedSecret;
    // Number of addresses counted from ipAddress; written as Range.
    uint32_t range = 0;
    bool enabled = false;
    // First address of the range, first octet in the most significant byte; written as IPAddress.
    uint32_t ipAddress = 0;
};
