// Change notification for one store: armed watches, matched by a thread against the journal rows
// that every process commits with its changes. The thread wakes on inotify of the store's file and
// its write-ahead log (any process's commit writes them) and on this process's own commits, and
// once they are quiet copies what writers had to leave in the log into the file. When the path no longer names the
// store's file, every watch fires, as for a deleted key.
#pragma once

#include "platform/registry/connection.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Journal change kinds besides REG_NOTIFY_CHANGE_NAME and REG_NOTIFY_CHANGE_LAST_SET.
constexpr int64_t kRegistryKeyDeletedChange = 0x100;

class RegistryNotifier {
public:
    // With a connection to the store's file.
    static LONG create(const std::string& storePath, std::unique_ptr<RegistryConnection> connection,
                       std::unique_ptr<RegistryNotifier>& notifier);
    ~RegistryNotifier();
    RegistryNotifier(const RegistryNotifier&) = delete;
    RegistryNotifier& operator=(const RegistryNotifier&) = delete;

    // Signals event once, at the first matching change committed after this call. The watch holds
    // its own reference to the event.
    LONG arm(uintptr_t owner, const std::string& path, bool subtree, DWORD filter, HANDLE event);
    // Drops the owner's watches without signalling them.
    void cancel(uintptr_t owner);
    // Wakes the thread after a commit of this process.
    void nudge();
    // Signals every watch and drops it.
    void fireAll();

private:
    struct Watch {
        uintptr_t owner;
        std::string path;
        bool subtree;
        DWORD filter;
        HANDLE event;
        int64_t armedAt;
    };

    RegistryNotifier(std::unique_ptr<RegistryConnection> connection, const std::string& storePath);
    void run();
    void scan();
    static bool matches(const Watch& watch, std::string_view path, int64_t change);
    void fire(size_t index);
    void fireAllLocked();
    // Copies the write-ahead log into the file when it holds anything.
    void checkpoint();

    std::unique_ptr<RegistryConnection> connection;
    const std::string walPath;
    int inotifyFd = -1;
    int wakeFd = -1;

    std::mutex lock;  // guards everything below and the connection
    std::vector<Watch> watches;
    int64_t lastSeen = 0;
    bool stopping = false;
    // Set once the path names another file: a watch armed from then on fires at once.
    bool moved = false;
    std::thread thread;
};
