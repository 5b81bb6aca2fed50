// Installing and removing the service, with their texts on standard output.
#pragma once

// Creates the service with automatic start and its description: true when it was created.
bool InstallVerimondService(const char* executablePath, const char* serviceName, const char* displayName,
                            const char* description);

// Deletes the service (a running one is not stopped first): true when it was deleted.
bool RemoveVerimondService(const char* serviceName);
