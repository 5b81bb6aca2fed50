#include "platform/string_compare.h"

#include <strings.h>

int StrCmpICA(const char* a, const char* b)
{
    return strcasecmp(a, b);
}

int StrCmpNICA(const char* a, const char* b, size_t count)
{
    return strncasecmp(a, b, count);
}
