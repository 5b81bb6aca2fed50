// The client check of every request: the peer's address and the password of its HTTP Basic
// credentials against the trusted clients.
#pragma once

#include <cstdint>

struct soap;

// The HTTP status of a request refused by the check.
constexpr int kClientRefused = 401;

// False for the address 0 or a null password, without a log line; else clientList's check.
bool AuthenticateClient(uint32_t peerAddress, const char* password);

// True when the request's peer and password pass the check, or passed it before for this request
// (the mark in soap::user); false when the caller must be refused with 401. A connection
// remembers the credentials that passed last, so that a request that repeats them costs a
// comparison while the client list is unchanged.
bool AuthenticateConnection(struct soap* connection);

// A new request begins: it is checked afresh.
void ForgetRequestCheck(struct soap* connection);

// The peer's IPv4 address in host order, 0 when it cannot be told.
uint32_t ConnectionPeerAddress(struct soap* connection);
