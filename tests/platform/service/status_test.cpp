// How the service's status reports reach systemd and end the process.
#include "platform/service/status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a report in SERVICE_STATUS field order: type, state, accepted controls, Win32 exit code,
// service-specific code, checkpoint and wait hint.
SERVICE_STATUS Status(DWORD state, DWORD win32, DWORD specific, DWORD checkpoint, DWORD hint)
{
    return SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP, win32, specific, checkpoint, hint};
}

// Pending states carry their checkpoint in STATUS and turn the wait hint from milliseconds into
// EXTEND_TIMEOUT_USEC microseconds, as 3000 becomes 3000000; RUNNING adds READY=1 and STOP_PENDING
// adds STOPPING=1. stopReason defaults to empty, so only the last two cases pass one.
TEST(ServiceStatusNotification, EachStateBecomesItsSystemdMessage)
{
    struct Case {
        SERVICE_STATUS status;
        const char* message;
        std::string stopReason{};
    } cases[] = {
        {Status(SERVICE_START_PENDING, 0, 0, 1, 100), "STATUS=Starting (checkpoint 1)\nEXTEND_TIMEOUT_USEC=100000"},
        {Status(SERVICE_START_PENDING, 0, 0, 2, 3000), "STATUS=Starting (checkpoint 2)\nEXTEND_TIMEOUT_USEC=3000000"},
        {Status(SERVICE_RUNNING, 0, 0, 0, 0), "READY=1\nSTATUS=Running"},
        {Status(SERVICE_STOP_PENDING, 0, 0, 3, 3000),
         "STOPPING=1\nSTATUS=Stopping (checkpoint 3)\nEXTEND_TIMEOUT_USEC=3000000"},
        {Status(SERVICE_STOPPED, 0, 0, 0, 0), "STATUS=Stopped"},
        {Status(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 0x4005, 0, 0),
         "STATUS=Stopped with service-specific error 0x4005"},
        {Status(SERVICE_STOPPED, 5, 0, 0, 0), "STATUS=Stopped with error 5"},
        // A refused start says why; a clean stop needs no reason.
        {Status(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 0x4005, 0, 0),
         "STATUS=Stopped with service-specific error 0x4005: the store is in use", "the store is in use"},
        {Status(SERVICE_STOPPED, 0, 0, 0, 0), "STATUS=Stopped", "the store is in use"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message, ServiceStatusNotification(c.status, c.stopReason));
}

// A service-specific error gives its low eight bits, as 0x70057 gives 0x57, or 1 when those bits
// are zero, as for 0x100; any other Win32 code becomes the status itself, and no error gives 0.
TEST(ServiceExitStatus, StoppedReportGivesTheProcessItsExitStatus)
{
    struct Case {
        DWORD win32;
        DWORD specific;
        int exitStatus;
    } cases[] = {
        {0, 0, 0},
        {ERROR_SERVICE_SPECIFIC_ERROR, 0x4005, 5},  // failed start
        {ERROR_SERVICE_SPECIFIC_ERROR, 0x4004, 4},  // time-out
        {ERROR_SERVICE_SPECIFIC_ERROR, 0x70057, 0x57},
        {ERROR_SERVICE_SPECIFIC_ERROR, 0x100, 1},  // low bits 0 still fail
        {5, 0, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.exitStatus, ServiceExitStatus(Status(SERVICE_STOPPED, c.win32, c.specific, 0, 0)));
}

}  // namespace
