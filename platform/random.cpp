#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

bool FillSystemRandom(void* buffer, size_t length)
{
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        // getrandom hands out at most 32 MiB per call and may be interrupted by a signal.
        ssize_t got = getrandom(out, length, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        out += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}
