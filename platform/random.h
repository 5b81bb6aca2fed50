// The operating system's random number generator (in place of the system-preferred CNG generator).
#pragma once

#include <cstddef>

// Fills the buffer with length bytes from the kernel's generator; false when it cannot.
bool FillSystemRandom(void* buffer, size_t length);
