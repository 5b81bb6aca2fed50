// Where the network and process stand-ins read the kernel's /proc, and the processes in it.
#pragma once

#include "platform/win_types.h"

#include <optional>
#include <string>
#include <vector>

// relative below the /proc root, e.g. "net/tcp" or "42/fd".
std::string ProcPath(const std::string& relative);

// The entry names of a folder ("." and ".." left out); nothing when it cannot be read.
std::optional<std::vector<std::string>> ReadFolderNames(const std::string& path);

// The ids of the processes listed in the /proc root, ascending; empty when it cannot be read.
std::vector<DWORD> ListProcessIds();
