// What a connection's context checks while it reads each request: that it begins with an HTTP
// head, the client check as soon as that head is read (before any of the body, and before a
// "100 Continue" asks for it; a GET is refused there), the size of the request after inflating,
// and the number of attributes of one element, whose parsing costs the square of that number.
#pragma once

#include <cstdint>

struct soap;

struct RequestBounds {
    uint64_t requestBytes;       // head and body, after inflating
    uint32_t elementAttributes;  // attributes of one start tag
};

// Installs the checks and the fault texts of the service on the connection's context, once,
// before its request loop: SOAP_OK, or the out-of-memory error.
int GuardSoapRequests(struct soap* connection, const RequestBounds& bounds);
