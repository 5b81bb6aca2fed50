// The life of a connection and of each request on it, one stage after the other, with the file
// where each stage happens:
//
//   Accept           vmd_soap_server.cpp    the listener thread accepts; nothing is read yet
//   Admission        vmd_soap_server.cpp    a thread of its own, as an unproven connection
//                                           (connection_admission.h), or the connection is closed
//   TlsHandshake     vmd_soap_thread.cpp    on the connection's thread, within the unproven
//                                           deadline from the accept
//   AwaitingRequest  request_guard.cpp      nothing but blanks read of the next request yet; the
//                                           idle limit, or the deadline while unproven
//   Head             request_guard.cpp      the HTTP head, bounded in size
//   CredentialCheck  client_check.h         address and secret, before any of the body; the first
//                                           pass proves the connection
//   Budget           request_memory_budget.h  the request's share, before its body when its length
//                                           is announced
//   Body             request_guard.cpp      counted, scanned, and reserved as it grows
//   Dispatch         soap_dispatch.cpp      read to its end; the serve routine and the handler run
//   Answer           soap_dispatch.cpp      the response, or the refusal or fault; a refusal and a
//                                           fault end the connection
//   LingeringClose   lingering_close.h      after an answer to a request not read to its end: what
//                                           the client still sends is read and dropped
//   Release          soap_dispatch.cpp      the request's data and its budget share go; after the
//                                           last request, vmd_soap_thread.cpp ends the connection
#pragma once

enum class RequestStage {
    Accept,
    Admission,
    TlsHandshake,
    AwaitingRequest,
    Head,
    CredentialCheck,
    Budget,
    Body,
    Dispatch,
    Answer,
    LingeringClose,
    Release,
};
