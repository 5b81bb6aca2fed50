// The log lines a thread holds back while a ScopedLogBatch is alive on it, kept where a
// fatal-signal handler can still write them. One set is in use by one thread at a time; a set
// goes back to the pool when its batch ends and is never freed.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

// One log entry: a line, or the lines of one hex dump, with what it adds to the size count.
// formatted false marks a line whose formatting failed: it closes the file where it stands.
struct HeldLogEntry {
    uint32_t offset;
    uint32_t length;
    uint32_t counted;
    uint32_t level;
    bool formatted;
};

class HeldLogLines {
public:
    static constexpr uint32_t ChunkSize = 4096;
    static constexpr uint32_t ChunkCount = 256;
    // Bytes held at most; an entry longer than this is never held.
    static constexpr uint32_t Capacity = ChunkSize * ChunkCount;

    // A free set for the calling thread: the one it had last when that is free, else any free
    // one, else a new one.
    static HeldLogLines& Acquire();
    // Back to the pool; the set must be empty.
    void Release();

    // Holds the entry; false when it does not fit what is left (nothing is held then).
    bool Append(std::string_view text, uint32_t counted, uint32_t level, bool formatted);
    const std::vector<HeldLogEntry>& Entries() const { return entries; }
    // Appends the bytes [offset, offset + length) as pieces to out.
    void Gather(uint32_t offset, uint32_t length, std::vector<iovec>& out) const;
    // The bytes before offset are being written by the owner, or were dropped: a crash leaves
    // them to it.
    void HandOver(uint32_t offset) { handedOver.store(offset, std::memory_order_release); }
    // Forgets every entry once it is written.
    void Clear();

    HeldLogLines(const HeldLogLines&) = delete;
    HeldLogLines& operator=(const HeldLogLines&) = delete;

private:
    HeldLogLines() = default;
    friend void WriteEveryHeldLine(int file);

    // Read by the crash writer on any thread; it passes chunk addresses to write() only, so a
    // chunk freed meanwhile costs an EFAULT, never a second fault.
    std::atomic<HeldLogLines*> next{nullptr};  // the pool's list, only ever pushed to
    std::atomic<bool> inUse{false};
    std::atomic<uint32_t> committed{0};   // bytes of whole entries held
    std::atomic<uint32_t> handedOver{0};  // bytes the owner took over
    std::atomic<char*> chunks[ChunkCount] = {};
    // The owner's alone.
    std::vector<HeldLogEntry> entries;
};

// Writes the held bytes of every set in use that their owners have not taken over yet, with
// async-signal-safe calls only; for a fatal-signal handler.
void WriteEveryHeldLine(int file);
