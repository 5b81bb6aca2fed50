// What a path names at one moment, to tell whether a file was created, replaced, written or
// removed since: its device and inode, size, change times and kind, or the reason it cannot be
// examined.
#pragma once

#include <cstdint>
#include <string>

class File;

struct FileIdentity {
    int error = 0;  // errno of the examination; 0 when the file was examined
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool regular = false;  // a regular file, not a folder or a device

    bool exists() const { return error == 0; }
    bool operator==(const FileIdentity&) const = default;
};

// True when both name one existing file (device and inode), whatever was written to it.
bool SameFile(const FileIdentity& a, const FileIdentity& b);
// The identity of the file that path names now (symbolic links followed).
FileIdentity FileIdentityOf(const std::string& path);
// The identity of an open file.
FileIdentity FileIdentityOf(const File& file);
