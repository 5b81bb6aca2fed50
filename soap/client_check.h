// The one-time client check of a connection, made by every operation handler.
#pragma once

#include <cstdint>

struct soap;

// False for the address 0 or a null password, without a log line; else clientList's check.
bool AuthenticateClient(uint32_t peerAddress, const char* password);

// True when the connection passed the check before or passes it now (then marked in
// soap::user); false when the caller must be refused with 401.
bool AuthenticateConnection(struct soap* connection);
