// What a connection's context checks while it reads each request: that it begins with an HTTP
// head, that the connection's first head comes within its deadline, the size of every head, the
// client check of every request as soon as its head is read (before any of the body, and before
// a "100 Continue" asks for it; a GET is refused there), the memory budget of the requests in
// flight, the size of the request after inflating, and the number of attributes of one element,
// whose parsing costs the square of that number.
//
// A request refused from its head is answered in its SOAP version. When its body is short it is
// read and dropped first, and the answer keeps the connection, so that a client that sends its
// credentials only when challenged retries on it; otherwise, and after any answer to a request
// that was not read to its end, the close lingers until the client has read the answer.
#pragma once

#include <chrono>

struct soap;
struct SoapTimeouts;

// Installs the checks and the fault texts of the service on the connection's context, once,
// before its request loop; the context's receive time-out is the idle limit between requests.
// firstHeadBy: when the first request's HTTP head must have been read. SOAP_OK, or the
// out-of-memory error.
int GuardSoapRequests(struct soap* connection, const SoapTimeouts& limits,
                      std::chrono::steady_clock::time_point firstHeadBy);

// The request's data was freed: what it held of the memory budget returns.
void ReleaseRequestMemory(struct soap* connection);

// True when the request just refused was read to its end and its answer kept the connection.
bool RefusalKeptConnection(struct soap* connection);

// A serve routine ran on the connection: its later faults carry no encoding style.
void MarkServeRoutineRun(struct soap* connection);
