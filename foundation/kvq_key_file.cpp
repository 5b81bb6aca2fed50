#include "foundation/kvq_key_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <openssl/crypto.h>

#include "platform/file.h"
#include "platform/file_identity.h"
#include "platform/private_folders.h"
#include "platform/random.h"
#include "platform/registry/registry.h"

namespace {

// How long a file must have been unchanged before its identity is trusted to show its next change.
constexpr int64_t kSettledNs = 2'000'000'000;
// A key file that reads short and changed within this time may still be being written (a copy
// over it truncates it first): it is read again before the keys read earlier are dropped.
constexpr int64_t kWriteInProgressNs = 1'000'000'000;
// The longest AwaitWholeKvqKeyFile waits for a file that keeps changing without becoming whole.
constexpr auto kLongestWriteWait = std::chrono::seconds(5);
constexpr auto kWriteWaitStep = std::chrono::milliseconds(20);

std::string Failure(const char* what, const std::string& path, int error)
{
    return std::string(what) + " key file " + path + ": " + std::strerror(error);
}

std::string Folder(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether a file that changed at changedNs (its status change time) may still be being written.
bool ChangedJustNow(int64_t changedNs)
{
    const int64_t age = NowNs() - changedNs;
    return age < kWriteInProgressNs && age > -kWriteInProgressNs;
}

std::string ShortMessage(const std::string& path, int64_t size)
{
    return "the key file " + path + " holds " + std::to_string(size) + " bytes, not the " +
           std::to_string(sizeof(KvqInstallationKeys)) + " of a key file";
}

enum class KeyFileRead {
    Read,     // with the identity of the file read
    Missing,  // the file does not exist
    Short,    // fewer bytes than a key file: truncated, or being written
    Failed,
};

// missingError receives the reason a missing file cannot be opened.
KeyFileRead ReadKeyFile(const std::string& path, KvqInstallationKeys& keys, std::string& error,
                        FileIdentity* identity = nullptr, int* missingError = nullptr)
{
    int failure = 0;
    bool missing = false;
    File file = File::OpenForReading(path, failure, missing);
    if (!file.IsOpen()) {
        if (missing) {
            error = "the key file " + path + " does not exist";
            if (missingError != nullptr) {
                *missingError = failure;
            }
            return KeyFileRead::Missing;
        }
        error = Failure("cannot open the", path, failure);
        return KeyFileRead::Failed;
    }
    const FileIdentity status = FileIdentityOf(file);
    if (!status.exists()) {
        error = Failure("cannot examine the", path, status.error);
        return KeyFileRead::Failed;
    }
    if (identity != nullptr) {
        *identity = status;
    }
    if (!status.regular) {
        error = "the key file " + path + " is not a regular file";
        return KeyFileRead::Failed;
    }
    if (status.size != static_cast<int64_t>(sizeof keys)) {
        error = ShortMessage(path, status.size);
        return status.size < static_cast<int64_t>(sizeof keys) ? KeyFileRead::Short : KeyFileRead::Failed;
    }
    if (!file.ReadAll(&keys, sizeof keys, failure)) {
        // Truncated since it was examined.
        if (failure == 0) {
            error = ShortMessage(path, file.Size());
            return KeyFileRead::Short;
        }
        error = Failure("cannot read the", path, failure);
        return KeyFileRead::Failed;
    }
    return KeyFileRead::Read;
}

// Writes fresh keys into a private temporary file and links it under the final name, which fails
// when another program got there first; the file under the final name is always complete.
// created tells whether this call's keys are the ones under the final name.
bool CreateKeyFile(const std::string& path, std::string& error, bool& created)
{
    created = false;
    std::string folder = Folder(path);
    int failure = CreatePrivateFolder(folder);
    if (failure != 0) {
        error = Failure("cannot create the folder of the", path, failure);
        return false;
    }
    KvqInstallationKeys fresh;
    if (!FillSystemRandom(&fresh, sizeof fresh)) {
        error = Failure("no random bytes for the", path, errno);
        return false;
    }
    std::string temporary;
    File file = File::CreateUnique(path, temporary, failure);
    if (!file.IsOpen()) {
        error = Failure("cannot create the", path, failure);
        OPENSSL_cleanse(&fresh, sizeof fresh);
        return false;
    }
    failure = file.WriteAll(&fresh, sizeof fresh);
    if (failure == 0) {
        failure = file.Flush();
    }
    OPENSSL_cleanse(&fresh, sizeof fresh);
    bool nameTaken = false;
    if (failure == 0) {
        failure = LinkFile(temporary, path, nameTaken);
        created = failure == 0;
    }
    const bool linked = created || nameTaken;
    if (!linked) {
        error = Failure("cannot write the", path, failure);
    }
    RemoveFile(temporary);
    if (linked) {
        FlushFolder(folder);
    }
    return linked;
}

// Reads the keys, after creating the file when it does not exist and create is set. identity, when
// given, receives the identity of the file read; created tells whether this call made the file.
KeyFileRead ReadKeys(const std::string& path, bool create, KvqInstallationKeys& keys, std::string& error,
                     FileIdentity* identity = nullptr, bool* created = nullptr)
{
    bool madeHere = false;
    std::string message;
    KeyFileRead found = ReadKeyFile(path, keys, message, identity);
    if (found == KeyFileRead::Missing && create && CreateKeyFile(path, message, madeHere)) {
        int missingError = 0;
        found = ReadKeyFile(path, keys, message, identity, &missingError);
        if (found == KeyFileRead::Missing) {
            message = Failure("lost the new", path, missingError);
        }
    }
    if (created != nullptr) {
        *created = found == KeyFileRead::Read && madeHere;
    }
    if (found != KeyFileRead::Read) {
        error = message;
    }
    return found;
}

}  // namespace

std::string KvqKeyFilePath()
{
    const char* path = std::getenv("VERIMOND_KEYFILE");
    if (path != nullptr && *path != '\0') {
        return path;
    }
    return Folder(RegistryStorePath()) + "/" + kKvqKeyFileName;
}

bool LoadKvqKeyFile(const std::string& path, KvqInstallationKeys& keys, std::string& error)
{
    return ReadKeys(path, false, keys, error) == KeyFileRead::Read;
}

bool LoadOrCreateKvqKeyFile(const std::string& path, KvqInstallationKeys& keys, std::string& error, bool* created)
{
    return ReadKeys(path, true, keys, error, nullptr, created) == KeyFileRead::Read;
}

void AwaitWholeKvqKeyFile()
{
    const std::string path = KvqKeyFilePath();
    const auto giveUp = std::chrono::steady_clock::now() + kLongestWriteWait;
    for (;;) {
        const FileIdentity identity = FileIdentityOf(path);
        const bool beingWritten = identity.exists() &&
                                  identity.size < static_cast<int64_t>(sizeof(KvqInstallationKeys)) &&
                                  ChangedJustNow(identity.changedNs);
        if (!beingWritten || std::chrono::steady_clock::now() >= giveUp) {
            return;
        }
        std::this_thread::sleep_for(kWriteWaitStep);
    }
}

const KvqInstallationKeys* CurrentKvqInstallationKeys(std::string* error, KvqKeyFileUse use)
{
    // Key sets are never freed, so a pointer handed out stays valid when the file changes, and the
    // cache outlives static destruction: threads may still decrypt while the process exits. A file
    // that comes back with keys seen before gets the same set again.
    static std::mutex& lock = *new std::mutex;
    static auto& keySets = *new std::vector<std::unique_ptr<KvqInstallationKeys>>;
    struct ReadFile {
        FileIdentity identity;
        const KvqInstallationKeys* keys;
        // Whether the file had not changed for a while when it was read: file times are coarse,
        // so a file written again just after its last change may keep its identity.
        bool settled;
    };
    static auto& read = *new std::map<std::string, ReadFile>;

    const std::string path = KvqKeyFilePath();
    std::lock_guard<std::mutex> guard(lock);
    const auto found = read.find(path);
    if (found != read.end() && found->second.settled && FileIdentityOf(path) == found->second.identity) {
        return found->second.keys;
    }
    KvqInstallationKeys fresh;
    FileIdentity identity;
    std::string message;
    const KeyFileRead result = ReadKeys(path, use == KvqKeyFileUse::CreateWhenMissing, fresh, message, &identity);
    if (result == KeyFileRead::Short && found != read.end() && ChangedJustNow(identity.changedNs)) {
        // Being written: the keys read before stay until it reads whole or stays short.
        OPENSSL_cleanse(&fresh, sizeof fresh);
        found->second.settled = false;
        return found->second.keys;
    }
    if (result != KeyFileRead::Read) {
        OPENSSL_cleanse(&fresh, sizeof fresh);
        read.erase(path);
        if (error != nullptr) {
            *error = message;
        }
        return nullptr;
    }
    auto same = std::find_if(keySets.begin(), keySets.end(), [&](const std::unique_ptr<KvqInstallationKeys>& keys) {
        return CRYPTO_memcmp(keys.get(), &fresh, sizeof fresh) == 0;
    });
    if (same == keySets.end()) {
        keySets.push_back(std::make_unique<KvqInstallationKeys>(fresh));
        same = std::prev(keySets.end());
    }
    OPENSSL_cleanse(&fresh, sizeof fresh);
    read[path] = ReadFile{identity, same->get(), identity.changedNs < NowNs() - kSettledNs};
    return same->get();
}
