// The Win32 service control manager over systemd units. A service is a unit file
// "<name without blanks>.service" in the unit folder (/etc/systemd/system, or $VERIMOND_UNIT_DIR
// when set, which tests use); an automatic start is the unit's link in multi-user.target.wants.
// With the real folder, systemd must be running and is told to reload after each change.
#pragma once

#include "platform/service/status.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

constexpr DWORD SERVICE_CONFIG_DESCRIPTION = 1;

struct SERVICE_DESCRIPTIONA {
    const char* lpDescription;
};

// Only the local machine's active database. Fails with ERROR_DATABASE_DOES_NOT_EXIST when the
// unit folder is missing or, with the real folder, systemd is not running.
SC_HANDLE OpenSCManagerA(const char* machineName, const char* databaseName, DWORD access);

// Writes the unit: Description= the display name, Type=notify, ExecStart= the binary's absolute
// path, quoted (a relative path counts from the working directory; arguments are not taken; a
// path with quotes, backslashes or control characters, which systemd refuses, is an invalid
// parameter).
// Only own-process services under LocalSystem (no account, no password, no dependencies).
// Errors: ERROR_SERVICE_EXISTS, ERROR_ACCESS_DENIED, ERROR_INVALID_NAME, ERROR_INVALID_PARAMETER,
// ERROR_INVALID_SERVICE_ACCOUNT, or ERROR_CANTWRITE for any other failure to write.
SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* serviceName, const char* displayName, DWORD access,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const char* binaryPathName,
                         const char* loadOrderGroup, DWORD* tagId, const char* dependencies,
                         const char* serviceStartName, const char* password);

// SERVICE_CONFIG_DESCRIPTION only: the description becomes the unit file's heading comment.
BOOL ChangeServiceConfig2A(SC_HANDLE service, DWORD infoLevel, void* info);

// ERROR_SERVICE_DOES_NOT_EXIST when there is no unit of that name.
SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* serviceName, DWORD access);

// Removes the unit's link and the unit file; a running service runs on. ERROR_ACCESS_DENIED,
// or ERROR_SERVICE_MARKED_FOR_DELETE when the unit was removed since it was opened.
BOOL DeleteService(SC_HANDLE service);

BOOL CloseServiceHandle(SC_HANDLE handle);
