#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

namespace {

// Hands every piece to the system, in order, going on after a piece written in part.
bool WriteGathered(iovec* pieces, size_t count, int descriptor)
{
    for (;;) {
        while (count > 0 && pieces->iov_len == 0) {
            ++pieces;
            --count;
        }
        if (count == 0)
            return true;
        ssize_t written = writev(descriptor, pieces, static_cast<int>(count));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        for (; written > 0; ++pieces, --count) {
            const size_t taken = std::min(pieces->iov_len, static_cast<size_t>(written));
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + taken;
            pieces->iov_len -= taken;
            written -= static_cast<ssize_t>(taken);
            if (pieces->iov_len != 0)
                break;
        }
    }
}

int ErrorOf(int result)
{
    return result == 0 ? 0 : errno;
}

}  // namespace

File::~File()
{
    Close();
}

File::File(File&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        Close();
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

File File::OpenForReading(const std::string& path, int& error, bool& missing)
{
    File file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    error = file.IsOpen() ? 0 : errno;
    missing = error == ENOENT;
    return file;
}

File File::OpenForAppending(const char* path)
{
    return File(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
}

File File::CreateUnique(const std::string& prefix, std::string& name, int& error)
{
    name = prefix + ".XXXXXX";
    File file(mkostemp(name.data(), O_CLOEXEC));
    error = file.IsOpen() ? 0 : errno;
    return file;
}

void File::Close()
{
    if (descriptor >= 0)
        close(std::exchange(descriptor, -1));
}

int64_t File::Size() const
{
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return -1;
    return status.st_size;
}

bool File::ReadAll(void* data, size_t length, int& error)
{
    auto* next = static_cast<unsigned char*>(data);
    error = 0;
    while (length > 0) {
        const ssize_t got = read(descriptor, next, length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got == 0 ? 0 : errno;
            return false;
        }
        next += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

int File::WriteAll(const void* data, size_t length)
{
    const auto* next = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t written = write(descriptor, next, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        next += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

int File::Flush()
{
    return ErrorOf(fsync(descriptor));
}

bool File::Append(const FilePiece* pieces, size_t count)
{
    iovec gathered[kPiecesPerWrite];
    while (count > 0) {
        const size_t taken = std::min(count, std::size(gathered));
        for (size_t i = 0; i < taken; ++i)
            gathered[i] = {const_cast<void*>(pieces[i].data), pieces[i].size};
        if (!WriteGathered(gathered, taken, descriptor))
            return false;
        pieces += taken;
        count -= taken;
    }
    return true;
}

unsigned ExposedFileMode(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || (status.st_mode & (S_IRGRP | S_IROTH)) == 0)
        return 0;
    return status.st_mode & 07777;
}

int RemoveFile(const std::string& path)
{
    return ErrorOf(unlink(path.c_str()));
}

int LinkFile(const std::string& existing, const std::string& name, bool& nameTaken)
{
    const int error = ErrorOf(link(existing.c_str(), name.c_str()));
    nameTaken = error == EEXIST;
    return error;
}

int FlushFolder(const std::string& folder)
{
    const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return errno;
    const int error = ErrorOf(fsync(directory));
    close(directory);
    return error;
}
