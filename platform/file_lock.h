// An exclusive advisory lock on a file (flock), held by one open file at a time across processes
// until the object goes or the process ends.
#pragma once

#include <memory>
#include <string>

class FileLock {
public:
    // Opens the file (created for its owner only, with its missing folders) and takes the lock
    // without waiting. Null when it cannot: error is EWOULDBLOCK while another holds the lock,
    // else the errno of the failure.
    static std::unique_ptr<FileLock> TryExclusive(const std::string& path, int& error);
    // Whether an error of TryExclusive says that another holds the lock.
    static bool HeldElsewhere(int error);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(int fd) : fd(fd) {}

    const int fd;
};
