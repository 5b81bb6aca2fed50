// The SOAP front end's log lines: the tag, the level-1 fault line of a gSOAP context, and the
// octets of a peer address.
#pragma once

#include <cstdint>

struct soap;

constexpr const char kSoapLogTag[] = "TNCS";
// The "who" of the listener's fault lines.
constexpr const char kSoapServerName[] = "verimondServer";

// Fills the context's fault from its error when no fault code is set, then writes
// "<what> for <who>: Fault: "<string>" Detail: "<detail>"" at level 1.
void LogSoapFault(struct soap* soap, const char* what, const char* who);

// Octet index (0 = most significant) of an IPv4 address in host order, for "%d.%d.%d.%d".
constexpr int IpOctet(uint32_t address, int index)
{
    return static_cast<int>((address >> (24 - 8 * index)) & 0xFF);
}
