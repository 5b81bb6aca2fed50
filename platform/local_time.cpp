#include "platform/local_time.h"

void LocalTimeOf(time_t second, struct tm& local)
{
    localtime_r(&second, &local);
}
