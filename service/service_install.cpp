#include "service/service_install.h"

#include "platform/service/service.h"

#include <cstdio>
#include <memory>

namespace {

struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<SC_HANDLE__, ServiceHandleCloser>;

struct ErrorReason {
    DWORD code;
    const char* reason;
};

constexpr ErrorReason kCreateReasons[] = {
    {ERROR_ACCESS_DENIED, "Access denied"},
    {ERROR_INVALID_HANDLE, "Invalid handle"},
    {ERROR_DUP_NAME, "Duplicate name"},
    {ERROR_INVALID_PARAMETER, "Invalid parameter"},
    {ERROR_INVALID_NAME, "Invalid name"},
    {ERROR_INVALID_SERVICE_ACCOUNT, "Invalid service account"},
    {ERROR_CIRCULAR_DEPENDENCY, "Circular dependency"},
    {ERROR_SERVICE_EXISTS, "Service exists"},
};

constexpr ErrorReason kDeleteReasons[] = {
    {ERROR_ACCESS_DENIED, "Access denied"},
    {ERROR_INVALID_HANDLE, "Invalid handle"},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "Marked for deletion"},
};

template <size_t N>
const char* ReasonOf(const ErrorReason (&reasons)[N], DWORD code)
{
    for (const ErrorReason& entry : reasons) {
        if (entry.code == code)
            return entry.reason;
    }
    return nullptr;
}

void PrintCreateError(DWORD code, const char* serviceName)
{
    if (const char* reason = ReasonOf(kCreateReasons, code))
        std::printf("Error [%s] occured during creation of service [%s].\n", reason, serviceName);
    else
        std::printf("Unknown error occured during creation of service [%s].\n", serviceName);
}

void PrintDeleteError(DWORD code)
{
    if (const char* reason = ReasonOf(kDeleteReasons, code))
        std::printf("Error [%s] occured while deleting service.\n", reason);
    else
        std::printf("Unknown error occured while deleting service.\n");
}

}  // namespace

bool InstallVerimondService(const char* executablePath, const char* serviceName, const char* displayName,
                            const char* description)
{
    const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        std::printf("OpenSCManager failed.\n");
        return false;
    }
    const ServiceHandle service(CreateServiceA(manager.get(), serviceName, displayName, SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                                               SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, executablePath, nullptr,
                                               nullptr, nullptr, nullptr, nullptr));
    if (!service) {
        const DWORD error = GetLastError();
        std::printf("CreateService failed.\n");
        PrintCreateError(error, serviceName);
        return false;
    }
    SERVICE_DESCRIPTIONA text{description};
    ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, &text);
    std::printf("Created service [%s] successfully.\n", serviceName);
    return true;
}

bool RemoveVerimondService(const char* serviceName)
{
    const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        std::printf("Could not open SC Manager.");
        return false;
    }
    const ServiceHandle service(OpenServiceA(manager.get(), serviceName, SERVICE_ALL_ACCESS));
    if (!service) {
        std::printf("Failed to open service for deletion.\n");
        return false;
    }
    if (DeleteService(service.get()) == FALSE) {
        const DWORD error = GetLastError();
        std::printf("DeleteService failed.\n");
        PrintDeleteError(error);
        return false;
    }
    std::printf("Deletion of service succeeded.");
    return true;
}
