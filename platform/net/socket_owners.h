// Which process holds a socket, found through the "socket:[INODE]" links in /proc/PID/fd.
#pragma once

#include "platform/win_types.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

// The owner of each of inodes that a readable fd folder holds; a socket held by several
// processes goes to the lowest id. Sockets of processes this user may not inspect are missing.
std::unordered_map<uint64_t, DWORD> FindSocketOwners(const std::unordered_set<uint64_t>& inodes);
