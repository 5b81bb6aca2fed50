/*
 * Tells watchers when the shared registry store changes, by reading its change journal through a
 * connection of its own on a background thread. arm records the journal's newest sequence number
 * for the watch and starts the thread when it is first needed. The thread sleeps on an eventfd,
 * used by nudge, and on inotify over the store file and its log, with a timed poll as a fallback.
 * After each wake it either fires every watch because the file has moved, or scans the journal
 * rows after lastSeen. Every watch fires once and is then removed, and all of this shared state is
 * guarded by lock.
 */
#include "platform/registry/notifier.h"

#include "platform/event.h"
#include "platform/handle_object.h"
#include "platform/registry/names.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// A safety net for changes inotify cannot see (another host on a shared folder).
constexpr int kInotifyPollMs = 500;
// Without inotify the journal is polled every 50 ms.
constexpr int kPlainPollMs = 50;

void Drain(int fd)
{
    char buffer[4096];
    // Both descriptors are non-blocking, so this reads until nothing is left; -1 is skipped.
    while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

LONG RegistryNotifier::create(const std::string& storePath, std::unique_ptr<RegistryConnection> connection,
                              std::unique_ptr<RegistryNotifier>& notifier)
{
    notifier.reset(new RegistryNotifier(std::move(connection), storePath));
    // Only a failed eventfd fails creation; without inotify the thread falls back to polling.
    if (notifier->wakeFd < 0) {
        notifier.reset();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

RegistryNotifier::RegistryNotifier(std::unique_ptr<RegistryConnection> connection, const std::string& storePath)
    : connection(std::move(connection)), walPath(storePath + "-wal")
{
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Only the store's own files: a commit writes the write-ahead log (kept while this notifier's
    // connection is open), a checkpoint the file, a deletion or a rename over it its link count.
    // Other files in the folder never wake the thread.
    constexpr uint32_t kWritten = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    // If either file cannot be watched, inotify is dropped entirely and the thread polls at
    // kPlainPollMs instead.
    if (inotifyFd >= 0 && (inotify_add_watch(inotifyFd, storePath.c_str(), kWritten) < 0 ||
                           inotify_add_watch(inotifyFd, walPath.c_str(), kWritten) < 0)) {
        close(inotifyFd);
        inotifyFd = -1;
    }
}

RegistryNotifier::~RegistryNotifier()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // Set under the lock, then the thread is woken; it sees the flag on its next pass and
        // returns.
        stopping = true;
    }
    nudge();
    if (thread.joinable())
        thread.join();
    // Releases the event references that watches still held when the notifier was destroyed.
    for (const Watch& watch : watches)
        CloseHandle(watch.event);
    if (inotifyFd >= 0)
        close(inotifyFd);
    if (wakeFd >= 0)
        close(wakeFd);
}

LONG RegistryNotifier::arm(uintptr_t owner, const std::string& path, bool subtree, DWORD filter, HANDLE event)
{
    std::lock_guard<std::mutex> guard(lock);
    // Once the file has moved, a new watch fires at once instead of being stored.
    if (moved) {
        SetEvent(event);
        return ERROR_SUCCESS;
    }
    RegistryStatement newest(*connection, RegistrySql::MaxSeq);
    const LONG result = newest.row(ERROR_BADDB);
    if (result != ERROR_SUCCESS)
        return result;
    // Changes up to here came before the watch.
    const int64_t armedAt = newest.integer(0);
    // scan does nothing while there are no watches, so lastSeen may lag. Resetting it here keeps
    // the old backlog from being read or taken for trimmed rows.
    if (watches.empty())
        lastSeen = armedAt;
    if (!thread.joinable()) {
        try {
            thread = std::thread(&RegistryNotifier::run, this);
        } catch (const std::system_error&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    // This reference is released by CloseHandle when the watch fires or is cancelled.
    event->addOwner();
    watches.push_back(Watch{owner, path, subtree, filter, event, armedAt});
    return ERROR_SUCCESS;
}

void RegistryNotifier::cancel(uintptr_t owner)
{
    std::lock_guard<std::mutex> guard(lock);
    // Walks backwards so erasing does not skip the next entry.
    for (size_t i = watches.size(); i-- > 0;) {
        if (watches[i].owner == owner) {
            CloseHandle(watches[i].event);
            watches.erase(watches.begin() + static_cast<ptrdiff_t>(i));
        }
    }
}

void RegistryNotifier::nudge()
{
    const uint64_t kOne = 1;
    if (write(wakeFd, &kOne, sizeof kOne) < 0) {
        // The counter is saturated: the thread is woken anyway.
    }
}

void RegistryNotifier::run()
{
    pollfd waits[2] = {{wakeFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
    const int timeout = inotifyFd >= 0 ? kInotifyPollMs : kPlainPollMs;
    for (;;) {
        const int ready = poll(waits, 2, timeout);
        // Both are drained so the next poll blocks until something new arrives.
        Drain(wakeFd);
        Drain(inotifyFd);
        std::lock_guard<std::mutex> guard(lock);
        if (stopping)
            return;
        if (moved)
            continue;
        // The store's file was deleted or replaced, so the journal here no longer speaks for the
        // path. Every watch fires, and later arms fire at once.
        if (connection->hasMoved()) {
            moved = true;
            fireAllLocked();
            continue;
        }
        scan();
        // Quiet for a while: what a reader held back in the log, its writer could not copy.
        if (ready == 0)
            checkpoint();
    }
}

void RegistryNotifier::checkpoint()
{
    struct stat log {};
    // A checkpoint is tried only when the log holds something.
    if (stat(walPath.c_str(), &log) == 0 && log.st_size > 0)
        connection->checkpoint();
}

void RegistryNotifier::fireAll()
{
    std::lock_guard<std::mutex> guard(lock);
    fireAllLocked();
}

void RegistryNotifier::fireAllLocked()
{
    for (size_t i = watches.size(); i-- > 0;)
        fire(i);
}

void RegistryNotifier::scan()
{
    if (watches.empty())
        return;
    RegistryStatement rows(*connection, RegistrySql::JournalAfter);
    rows.bind(1, lastSeen);
    bool first = true;
    while (rows.row(ERROR_NO_MORE_ITEMS) == ERROR_SUCCESS) {
        const int64_t seq = rows.integer(0);
        const std::string_view path = rows.text(1);
        const int64_t change = rows.integer(2);
        // Rows trimmed before this thread read them: any watch may have missed its change.
        const bool lost = first && seq > lastSeen + 1;
        first = false;
        for (size_t i = watches.size(); i-- > 0;) {
            const Watch& watch = watches[i];
            // armedAt < seq keeps changes made before a watch was armed from firing it.
            if (watch.armedAt < seq && (lost || matches(watch, path, change)))
                fire(i);
        }
        lastSeen = seq;
    }
}

bool RegistryNotifier::matches(const Watch& watch, std::string_view path, int64_t change)
{
    // A deleted key fires watches on that key or anywhere below it, whatever their filter.
    if (change == kRegistryKeyDeletedChange)
        return RegistryPathWithin(watch.path, path);
    if ((change & watch.filter) == 0)
        return false;
    // A subtree watch takes the watched path or anything below it; otherwise only an exact match
    // counts.
    return watch.subtree ? RegistryPathWithin(path, watch.path) : path == watch.path;
}

void RegistryNotifier::fire(size_t index)
{
    SetEvent(watches[index].event);
    CloseHandle(watches[index].event);
    watches.erase(watches.begin() + static_cast<ptrdiff_t>(index));
}
