// The trusted clients as the Clients subkey of the product key holds them.
#pragma once

#include "configurator/info_client.h"
#include "platform/registry/registry.h"

#include <list>

// The clients of product's Clients subkey in enumeration order; none when it cannot be opened.
// Subkeys that cannot be opened are skipped. asServerReads, when given, tells whether Clients
// exists and every client holds its four values in the types that the server reads.
std::list<InfoClient> ReadStoredClients(HKEY product, bool* asServerReads = nullptr);

// Whether the two lists hold the same clients in the same order, secrets compared as stored.
bool SameClients(const std::list<InfoClient>& a, const std::list<InfoClient>& b);
