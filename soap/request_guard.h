// What a connection's context checks while it reads each request: that it begins with an HTTP
// head, the size of every head, the client check of every request as soon as its head is read
// (before any of the body, and before a "100 Continue" asks for it; a GET is refused there), the
// memory budget of the requests in flight, the size of the request after inflating, and the
// number of attributes of one element, whose parsing costs the square of that number.
//
// A request refused from its head is answered in its SOAP version, and the answer ends the
// connection: after any answer to a request not read to its end, the close lingers while the
// client still sends it, so that the client reads the answer. Until a request on it passes the
// client check, a connection reads nothing past its deadline. The stages: request_stage.h.
#pragma once

#include <chrono>
#include <functional>

struct soap;
struct SoapLimits;

// Installs the checks and the fault texts of the service on the connection's context, once,
// before its request loop; the context's receive time-out is the idle limit between requests.
// unprovenBy: when the connection ends unless a request on it has passed the client check.
// proved, when set, is told of the first check that passes; false from it ends the connection.
// SOAP_OK, or the out-of-memory error.
int GuardSoapRequests(struct soap* connection, const SoapLimits& limits,
                      std::chrono::steady_clock::time_point unprovenBy, const std::function<bool()>& proved);

// The request's data was freed: what it held of the memory budget returns.
void ReleaseRequestMemory(struct soap* connection);

// After the request loop, once the last request's data was freed: when its answer came before it
// was read to its end, the close that the runtime asked for lingers now, then happens.
void CloseAfterLingering(struct soap* connection);

// A serve routine ran on the connection: its later faults carry no encoding style.
void MarkServeRoutineRun(struct soap* connection);
