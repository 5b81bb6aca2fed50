// The request loop of one accepted connection: the generated dispatcher serves its requests
// until the peer closes, a request fails, a handler refuses, or the budget of 100 is spent.
// Each request's client check, size and attributes are bounded while it is read (request_guard.h),
// and its data is freed once it is answered.
#pragma once

#include <chrono>
#include <functional>

struct soap;

// Runs on the connection thread with the connection's own context; the result is the code of
// the request that ended the loop (0 after a last response), which callers may ignore.
// acceptedAt: when the connection was accepted, which the deadline of an unproven connection
// counts from. proved, when set, is told when a request first passes the client check; false
// from it ends the connection.
int ServeSoapConnection(struct soap* connection, std::chrono::steady_clock::time_point acceptedAt,
                        const std::function<bool()>& proved = {});
