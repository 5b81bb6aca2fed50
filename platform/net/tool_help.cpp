/*
 * Takes a process snapshot from the numeric /proc entries, naming each process by its executable
 * or command name, and hands the list out through a handle object. Process32First and
 * Process32Next share the snapshot's cursor: First reads index 0, and Next reads the index after
 * the last entry read.
 */
#include "platform/net/tool_help.h"

#include "platform/handle_object.h"
#include "platform/net/proc_root.h"
#include "platform/win_errors.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

class ProcessSnapshot final : public HandleObject {
public:
    explicit ProcessSnapshot(std::vector<PROCESSENTRY32> entries)
        : HandleObject(true, false), entries(std::move(entries)) {}

    BOOL read(size_t index, PROCESSENTRY32* entry)
    {
        if (index >= entries.size()) {
            SetLastError(ERROR_NO_MORE_FILES);
            return FALSE;
        }
        *entry = entries[index];
        // Only a successful read moves the cursor, so Next keeps failing with ERROR_NO_MORE_FILES
        // at the end, and First starts again from 0.
        next = index + 1;
        return TRUE;
    }
    size_t nextIndex() const { return next; }

private:
    const std::vector<PROCESSENTRY32> entries;
    size_t next = 0;
};

// The base name of /proc/PID/exe, else the content of /proc/PID/comm (kernel threads, or a
// process of another user); nothing when the process has gone.
std::optional<std::string> ExecutableName(DWORD pid)
{
    const std::string folder = std::to_string(pid) + "/";
    char target[4096];
    const ssize_t length = readlink(ProcPath(folder + "exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string path(target, static_cast<size_t>(length));
        const std::string kDeleted = " (deleted)";
        // A removed or replaced executable shows as "/usr/bin/tool (deleted)"; the suffix is cut
        // so that the name is "tool".
        if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
            path.resize(path.size() - kDeleted.size());
        // With no slash, npos + 1 wraps to 0 and the whole path is kept.
        return path.substr(path.find_last_of('/') + 1);
    }
    std::ifstream comm(ProcPath(folder + "comm"));
    std::string name;
    // getline drops the newline after the command name; a failed read means the process has gone.
    if (!std::getline(comm, name))
        return std::nullopt;
    return name;
}

ProcessSnapshot* AsSnapshot(HANDLE handle)
{
    // Both sentinel values are rejected before dynamic_cast, which would read the object they
    // point at; any other kind of handle object casts to null.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return dynamic_cast<ProcessSnapshot*>(handle);
}

BOOL ReadEntry(HANDLE snapshot, PROCESSENTRY32* entry, bool first)
{
    ProcessSnapshot* processes = AsSnapshot(snapshot);
    if (processes == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (entry == nullptr || entry->dwSize < sizeof(PROCESSENTRY32)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    return processes->read(first ? 0 : processes->nextIndex(), entry);
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD)
{
    if (flags != TH32CS_SNAPPROCESS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<PROCESSENTRY32> entries;
    for (DWORD pid : ListProcessIds()) {
        const std::optional<std::string> name = ExecutableName(pid);
        if (!name)
            continue;
        PROCESSENTRY32 entry{};
        entry.dwSize = sizeof entry;
        entry.th32ProcessID = pid;
        // The entry is zero-filled, so copying at most 259 characters leaves the final NUL in
        // place.
        name->copy(entry.szExeFile, std::min<size_t>(name->size(), MAX_PATH - 1));
        entries.push_back(entry);
    }
    // Having no readable process at all, as when the /proc root cannot be listed, is reported as
    // access denied rather than as an empty snapshot.
    if (entries.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return new ProcessSnapshot(std::move(entries));
}

BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry)
{
    return ReadEntry(snapshot, entry, true);
}

BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry)
{
    return ReadEntry(snapshot, entry, false);
}
