// The text a password or secret field holds for a secret that is stored and not shown: eight
// bullets (U+2022, in UTF-8).
#pragma once

constexpr const char* kSecretMask =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
// The character password edits draw.
constexpr unsigned kSecretMaskChar = 0x2022;
