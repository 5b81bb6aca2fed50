// Narrowing of UTF-16 text for the log: each code unit keeps only its low byte.
#pragma once

#include <cstddef>

#include "foundation/qlf_dumb_string.h"

// A string of length code units whose byte i is the low 8 bits of unit i; a unit whose low
// byte is 0 gives a 0 byte inside the string.
qlfDumbStringImp<char> NarrowWideText(const char16_t* text, size_t length);
