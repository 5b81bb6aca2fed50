#include "platform/file_identity.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

int64_t Nanoseconds(const timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileIdentity IdentityOf(int result, const struct stat& status)
{
    FileIdentity identity;
    if (result != 0) {
        identity.error = errno != 0 ? errno : EIO;
        return identity;
    }
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modifiedNs = Nanoseconds(status.st_mtim);
    identity.changedNs = Nanoseconds(status.st_ctim);
    return identity;
}

}  // namespace

bool SameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a.exists() && b.exists() && a.device == b.device && a.inode == b.inode;
}

FileIdentity FileIdentityOf(const std::string& path)
{
    struct stat status {};
    const int result = stat(path.c_str(), &status);
    return IdentityOf(result, status);
}

FileIdentity FileIdentityOf(int fd)
{
    struct stat status {};
    const int result = fstat(fd, &status);
    return IdentityOf(result, status);
}
