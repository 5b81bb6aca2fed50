// Change notification for one file by its path, in place of a directory change notification
// filtered to one name: an event is set whenever what the path names may have changed (created,
// written, replaced, renamed or removed). Neither the file nor its folder need exist.
#pragma once

#include "platform/file_identity.h"
#include "platform/win_types.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class FileChangeWatch {
public:
    // Sets event at each change from now on; the caller resets it. The watch holds its own
    // reference to the event. Null when its thread cannot be started.
    static std::unique_ptr<FileChangeWatch> Start(const std::string& path, HANDLE event);
    // Ends the thread.
    ~FileChangeWatch();
    FileChangeWatch(const FileChangeWatch&) = delete;
    FileChangeWatch& operator=(const FileChangeWatch&) = delete;

private:
    FileChangeWatch(const std::string& path, HANDLE event);
    void Run();
    // Watches the folder unless it does already; false while it cannot (it does not exist).
    bool WatchFolder();
    // Reads the pending notifications: whether one named the file or the folder itself.
    bool DrainNotifications();

    const std::string path;
    const std::string folder;
    const std::string name;
    const HANDLE event;
    FileIdentity seen;  // the identity of the last change reported; used by the thread only
    int notifyFd = -1;
    int folderWatch = -1;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
};
