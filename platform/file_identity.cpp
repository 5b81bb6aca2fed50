#include "platform/file_identity.h"

#include "platform/file.h"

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
    identity.regular = S_ISREG(status.st_mode);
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

FileIdentity FileIdentityOf(const File& file)
{
    struct stat status {};
    const int result = fstat(file.descriptor, &status);
    return IdentityOf(result, status);
}
