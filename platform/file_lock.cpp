#include "platform/file_lock.h"

#include "platform/private_folders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::unique_ptr<FileLock> FileLock::TryExclusive(const std::string& path, int& error)
{
    error = CreatePrivateFolders(path);
    if (error != 0)
        return nullptr;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A file this process may not write locks as well.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        const int denied = errno;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            errno = denied;
    }
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileLock>(new FileLock(fd));
}

bool FileLock::HeldElsewhere(int error)
{
    return error == EWOULDBLOCK;
}

FileLock::~FileLock()
{
    close(fd);
}
