#include "platform/standard_input.h"

#include <unistd.h>

#include <cerrno>

int64_t ReadStandardInput(void* buffer, size_t size)
{
    for (;;) {
        const ssize_t count = read(STDIN_FILENO, buffer, size);
        if (count >= 0 || errno != EINTR)
            return count;
    }
}
