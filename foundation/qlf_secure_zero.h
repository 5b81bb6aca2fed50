// Zeroes memory that held a secret, in a way the optimiser cannot drop.
#pragma once

#include <cstddef>

void qlfSecureZero(void* memory, size_t length);
