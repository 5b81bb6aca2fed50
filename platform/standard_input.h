// The process's standard input, read as bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// One read of at most size bytes: how many were read, 0 at the end of the input, -1 when it
// cannot be read. A signal does not end it.
int64_t ReadStandardInput(void* buffer, size_t size);
