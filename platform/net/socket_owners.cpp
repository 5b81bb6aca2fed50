/*
 * Walks the processes in ascending id order and reads every fd link of each one. It records the
 * first process found holding each requested socket inode, and stops early once all of them are
 * found.
 */
#include "platform/net/socket_owners.h"

#include "platform/net/proc_root.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

// The inode of a "socket:[INODE]" link target; 0 for any other file.
uint64_t SocketInode(const std::string& linkPath)
{
    char target[64];
    // One byte is kept back for the NUL that readlink does not write.
    const ssize_t length = readlink(linkPath.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return 0;
    target[length] = '\0';
    uint64_t inode = 0;
    char close = '\0';
    // The %c must read ']', so a number that is cut short or followed by other text is refused.
    // "socket:[123]" gives 123, and "pipe:[123]" gives 0.
    if (std::sscanf(target, "socket:[%" SCNu64 "%c", &inode, &close) != 2 || close != ']')
        return 0;
    return inode;
}

}  // namespace

std::unordered_map<uint64_t, DWORD> FindSocketOwners(const std::unordered_set<uint64_t>& inodes)
{
    std::unordered_map<uint64_t, DWORD> owners;
    if (inodes.empty())
        return owners;
    for (DWORD pid : ListProcessIds()) {
        const std::string fdFolder = ProcPath(std::to_string(pid) + "/fd");
        const auto fds = ReadFolderNames(fdFolder);
        if (!fds)
            continue;
        for (const std::string& fd : *fds) {
            const uint64_t inode = SocketInode(fdFolder + "/" + fd);
            if (inode != 0 && inodes.count(inode) != 0)
                owners.emplace(inode, pid);
        }
        if (owners.size() == inodes.size())
            break;
    }
    return owners;
}
