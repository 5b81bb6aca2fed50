#include "platform/service/process_dumps.h"

#include <sys/prctl.h>

void ForbidProcessDumps()
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
