// The IP Helper and Tool Help stand-ins over /proc: the machine's IPv4 TCP tables and the process
// snapshot, also offered as the built-in modules "iphlpapi.dll" and "kernel32.dll".
#pragma once

#include "platform/net/ip_helper.h"
#include "platform/net/tool_help.h"
