// The per-installation keys of {kvq} key indexes 1 and 2, shared by the server and the configurator:
// a file of 48 raw bytes, the 16-byte key of index 1 followed by the 32-byte key of index 2.
#pragma once

#include <string>

struct KvqInstallationKeys {
    unsigned char key1[16];
    unsigned char key2[32];
};

constexpr const char* kKvqKeyFileName = "keys.bin";

// $VERIMOND_KEYFILE when set and not empty, else kKvqKeyFileName beside the registry store.
std::string KvqKeyFilePath();

// Reads the key file. On failure returns false with a message that names the file and the reason
// (a file that does not exist too).
bool LoadKvqKeyFile(const std::string& path, KvqInstallationKeys& keys, std::string& error);

// Reads the key file, creating it with fresh random keys (readable by its owner only) when it does
// not exist; two programs creating it at once end up with the same keys. On failure returns false
// with a message that names the file and the reason. created, when given, tells whether this call
// created the file (secrets stored under an earlier file then cannot be read).
bool LoadOrCreateKvqKeyFile(const std::string& path, KvqInstallationKeys& keys, std::string& error,
                            bool* created = nullptr);

// Only a program that writes a secret creates a missing key file.
enum class KvqKeyFileUse { ReadOnly, CreateWhenMissing };

// The keys of the file KvqKeyFilePath() names, read again whenever what the path names has changed
// since (another file in its place, other contents). A pointer handed out stays valid, with the
// keys it pointed to, for the process's life. Null with the message when the file cannot be read
// or, with CreateWhenMissing, created. A file that reads short just after a change (a copy over
// it in progress) keeps the keys read before until it reads whole or has stayed short a moment.
const KvqInstallationKeys* CurrentKvqInstallationKeys(std::string* error,
                                                      KvqKeyFileUse use = KvqKeyFileUse::ReadOnly);

// Waits, at most a few seconds, while the key file reads short and has just changed: a write in
// progress, which a follower lets finish before it reads the file.
void AwaitWholeKvqKeyFile();
