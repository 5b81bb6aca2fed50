// A secret as {kvq} text with key index 1 and no caller key, as the server decrypts it.
#pragma once

#include "platform/ui/ui.h"

#include <cstdint>
#include <string>

// Sets out to the text and returns 0, or returns the encryption's error code with out empty.
uint32_t EncryptSecret(const char* plaintext, uint32_t length, std::string& out);
// The message of a failed encryption: the string resource formatted with the code, and what is
// wrong with the key file when it is to blame.
std::string EncryptionFailureMessage(UINT stringId, uint32_t code);
