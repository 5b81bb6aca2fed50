/*
 * Creates owner-only folders with mkdir mode 0700, one path prefix at a time.
 */
#include "platform/private_folders.h"

#include <cerrno>
#include <sys/stat.h>

int CreatePrivateFolders(const std::string& filePath)
{
    // The search starts at 1 so that a leading '/' makes no empty prefix. "/a/b/f" makes "/a" and
    // then "/a/b", never "f" itself.
    for (size_t slash = filePath.find('/', 1); slash != std::string::npos; slash = filePath.find('/', slash + 1)) {
        if (const int error = CreatePrivateFolder(filePath.substr(0, slash)); error != 0)
            return error;
    }
    return 0;
}

int CreatePrivateFolder(const std::string& folder)
{
    return mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST ? errno : 0;
}
