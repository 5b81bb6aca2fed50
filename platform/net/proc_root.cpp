/*
 * Keeps the /proc root behind a mutex so tests can redirect it. Builds paths below that root,
 * lists a folder's entries, and takes the process ids from the numeric entries of the root.
 */
#include "platform/net/proc_root.h"

#include "platform/net/proc_root_for_tests.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

namespace {

std::mutex rootLock;
std::string procRoot = "/proc";

}  // namespace

void SetProcRootForTests(const char* path)
{
    const std::lock_guard<std::mutex> guard(rootLock);
    procRoot = path != nullptr ? path : "/proc";
}

std::string ProcPath(const std::string& relative)
{
    const std::lock_guard<std::mutex> guard(rootLock);
    return procRoot + "/" + relative;
}

std::optional<std::vector<std::string>> ReadFolderNames(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

std::vector<DWORD> ListProcessIds()
{
    std::vector<DWORD> ids;
    for (const std::string& name : ReadFolderNames(ProcPath("")).value_or(std::vector<std::string>{})) {
        DWORD id = 0;
        const char* end = name.data() + name.size();
        const auto [last, error] = std::from_chars(name.data(), end, id);
        // Only names made wholly of digits count, so "self", "net" and "12x" are rejected, and so
        // is "0".
        if (error == std::errc() && last == end && id != 0)
            ids.push_back(id);
    }
    // readdir gives no order, and the ascending order lets FindSocketOwners give a shared socket
    // to the lowest id.
    std::sort(ids.begin(), ids.end());
    return ids;
}
