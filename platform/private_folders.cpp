#include "platform/private_folders.h"

#include <cerrno>
#include <sys/stat.h>

int CreatePrivateFolders(const std::string& filePath)
{
    for (size_t slash = filePath.find('/', 1); slash != std::string::npos; slash = filePath.find('/', slash + 1)) {
        if (mkdir(filePath.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}
