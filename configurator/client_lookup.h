// Trusted clients by their start address, and the address as the client list shows it.
#pragma once

#include "configurator/info_client.h"

#include <cstdint>
#include <list>
#include <string>

// "%d.%d.%d.%d", octets from the most significant byte down.
std::string DottedAddress(uint32_t address);

// Parses the dotted text and finds the client as FindClientByAddress does.
bool FindClient(const std::string& address, std::list<InfoClient>& clients, InfoClient& found, bool remove);
// Copies the first client whose start address is address into found and removes it from the
// list when remove is set; false (found untouched) when there is none. The range plays no part.
bool FindClientByAddress(uint32_t address, std::list<InfoClient>& clients, InfoClient& found, bool remove);
