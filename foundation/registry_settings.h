// The server's settings under the product key: the SOAP listener's port, certificate file and its
// password, and the version number of the IMV list. Each call opens the product key under
// HKEY_LOCAL_MACHINE (never creating it) and closes it before it returns.
#pragma once

#include "foundation/qlf_dumb_string.h"
#include "foundation/qlf_secure_array.h"
#include "platform/registry/registry.h"

#include <cstdint>
#include <string>

constexpr const char* kProductKeyPath = "Software\\Corvane\\Verimond Server";
constexpr const char* kImvsKeyPath = "Software\\Trusted Computing Group\\TNC\\IMVs";

// Reads SecureSoapPort (REG_DWORD), Certificate (REG_SZ) and CertInfo (REG_SZ, {kvq} text),
// storing each output as soon as it is read; true when all three were read and the password
// decrypted. The password is kept in a wiping buffer, followed by one NUL. A text of more than
// 511 characters counts as unreadable.
bool ReadSoapServerSettings(qlfDumbStringImp<char>& certificate, qlfSecureArray<char>& password, uint32_t& port);

// VersionListNumber into number and as the result; 0 when it cannot be read.
uint32_t ReadVersionListNumber(uint32_t& number);

// Writes VersionListNumber into the product key, which it never creates: the store's result.
LONG WriteVersionListNumber(uint32_t number);

// "the registry store PATH (error N: TEXT)", for a log line about a fault of the store.
std::string DescribeStoreFault(LONG status);

// Logs a write of the server to the registry store that failed: what, the store's path and the
// reason of the status.
void LogFailedStoreWrite(const char* what, LONG status);

// Reads a REG_SZ value (or a REG_EXPAND_SZ one, unexpanded, when expandable is set) that fits
// bufferSize bytes with its terminating NUL: the text up to its first NUL, or all of the data when
// it has none. False when the value is missing, of another type, or too long; text is then
// unchanged.
bool ReadRegistryString(HKEY key, const char* name, uint32_t bufferSize, qlfDumbStringImp<char>& text,
                        bool expandable = false);
