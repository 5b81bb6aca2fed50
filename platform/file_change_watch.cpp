// inotify on the file's folder wakes the thread at once; a look at the file's identity every
// second covers what inotify cannot see (a folder made later, another host's write to a shared
// folder). A change is reported once the file has been quiet for a moment, so that a copy that
// is still being written is not read half-way. A notification that names the file is always
// reported (file times are coarse: a quick rewrite may leave the identity as it was); the looks
// report only an identity that differs from the one seen last.
#include "platform/file_change_watch.h"

#include "platform/event.h"
#include "platform/handle_object.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>

namespace {

constexpr int kLookEveryMs = 1000;
// The quiet a change needs before it is reported (a copy pauses between its truncation and its
// writes), and the longest it waits for that quiet, so that a file that keeps changing is still
// followed within about a second.
constexpr int kQuietMs = 150;
constexpr auto kLongestSettle = std::chrono::milliseconds(800);

constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::unique_ptr<FileChangeWatch> FileChangeWatch::Start(const std::string& path, HANDLE event)
{
    if (event == nullptr)
        return nullptr;
    std::unique_ptr<FileChangeWatch> watch(new FileChangeWatch(path, event));
    if (watch->wakeFd < 0)
        return nullptr;
    try {
        watch->thread = std::thread(&FileChangeWatch::Run, watch.get());
    } catch (const std::system_error&) {
        return nullptr;
    }
    return watch;
}

FileChangeWatch::FileChangeWatch(const std::string& path, HANDLE event)
    : path(path), folder(FolderOf(path)), name(NameOf(path)), event(event), seen(FileIdentityOf(path))
{
    event->addOwner();
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    notifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Before the thread starts: a change made as soon as Start returns is notified.
    WatchFolder();
}

FileChangeWatch::~FileChangeWatch()
{
    stopping.store(true);
    const uint64_t kOne = 1;
    if (wakeFd >= 0 && write(wakeFd, &kOne, sizeof kOne) < 0) {
        // The counter is saturated: the thread is woken anyway.
    }
    if (thread.joinable())
        thread.join();
    if (notifyFd >= 0)
        close(notifyFd);
    if (wakeFd >= 0)
        close(wakeFd);
    CloseHandle(event);
}

void FileChangeWatch::Run()
{
    while (!stopping.load()) {
        pollfd waits[2] = {{wakeFd, POLLIN, 0}, {WatchFolder() ? notifyFd : -1, POLLIN, 0}};
        poll(waits, 2, kLookEveryMs);
        if (stopping.load())
            return;
        const bool notified = (waits[1].revents & POLLIN) != 0 && DrainNotifications();
        if (notified) {
            // Until the file has been quiet for a moment, or the settling has taken too long.
            const auto giveUp = std::chrono::steady_clock::now() + kLongestSettle;
            pollfd quiet = {notifyFd, POLLIN, 0};
            while (std::chrono::steady_clock::now() < giveUp && poll(&quiet, 1, kQuietMs) > 0 && !stopping.load())
                DrainNotifications();
        }
        const FileIdentity now = FileIdentityOf(path);
        if (notified || now != seen) {
            seen = now;
            SetEvent(event);
        }
    }
}

bool FileChangeWatch::WatchFolder()
{
    if (notifyFd < 0)
        return false;
    if (folderWatch < 0)
        folderWatch = inotify_add_watch(notifyFd, folder.c_str(), kFolderEvents);
    return folderWatch >= 0;
}

bool FileChangeWatch::DrainNotifications()
{
    alignas(inotify_event) char buffer[4096];
    bool relevant = false;
    for (ssize_t got; (got = read(notifyFd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* notification = reinterpret_cast<const inotify_event*>(buffer + at);
            // The folder went away or elsewhere: the path's folder is watched again once it is back.
            if ((notification->mask & IN_MOVE_SELF) != 0)
                inotify_rm_watch(notifyFd, notification->wd);
            if ((notification->mask & (IN_IGNORED | IN_MOVE_SELF)) != 0)
                folderWatch = -1;
            relevant |= notification->len == 0 || std::strcmp(notification->name, name.c_str()) == 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + notification->len);
        }
    }
    return relevant;
}
