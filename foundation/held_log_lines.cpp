#include "foundation/held_log_lines.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Every set ever made, newest first.
std::atomic<HeldLogLines*> pool{nullptr};
// The set the thread had last; a plain pointer, so exit handlers may still log.
thread_local HeldLogLines* lastUsed = nullptr;

constexpr size_t ReservedEntries = 64;

// Async-signal-safe: write() until done or failed.
void WriteBytes(int file, const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(file, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

}  // namespace

HeldLogLines& HeldLogLines::Acquire()
{
    const auto take = [](HeldLogLines* lines) {
        return lines != nullptr && !lines->inUse.load(std::memory_order_relaxed) &&
               !lines->inUse.exchange(true, std::memory_order_acquire);
    };
    if (take(lastUsed))
        return *lastUsed;
    for (HeldLogLines* lines = pool.load(std::memory_order_acquire); lines != nullptr;
         lines = lines->next.load(std::memory_order_acquire)) {
        if (take(lines)) {
            lastUsed = lines;
            return *lines;
        }
    }
    auto* lines = new HeldLogLines;
    lines->inUse.store(true, std::memory_order_relaxed);
    lines->entries.reserve(ReservedEntries);
    HeldLogLines* head = pool.load(std::memory_order_relaxed);
    do {
        lines->next.store(head, std::memory_order_relaxed);
    } while (!pool.compare_exchange_weak(head, lines, std::memory_order_release, std::memory_order_relaxed));
    lastUsed = lines;
    return *lines;
}

void HeldLogLines::Release()
{
    inUse.store(false, std::memory_order_release);
}

bool HeldLogLines::Append(std::string_view text, uint32_t counted, uint32_t level, bool formatted)
{
    const uint32_t start = committed.load(std::memory_order_relaxed);
    if (text.size() > Capacity - start)
        return false;
    uint32_t at = start;
    for (size_t copied = 0; copied < text.size();) {
        std::atomic<char*>& slot = chunks[at / ChunkSize];
        char* chunk = slot.load(std::memory_order_relaxed);
        if (chunk == nullptr) {
            chunk = new char[ChunkSize];
            slot.store(chunk, std::memory_order_release);
        }
        const uint32_t inChunk = at % ChunkSize;
        const size_t piece = std::min<size_t>(ChunkSize - inChunk, text.size() - copied);
        std::memcpy(chunk + inChunk, text.data() + copied, piece);
        copied += piece;
        at += static_cast<uint32_t>(piece);
    }
    entries.push_back({start, at - start, counted, level, formatted});
    // The crash writer sees the entry once it is whole.
    committed.store(at, std::memory_order_release);
    return true;
}

void HeldLogLines::Gather(uint32_t offset, uint32_t length, std::vector<iovec>& out) const
{
    while (length > 0) {
        char* chunk = chunks[offset / ChunkSize].load(std::memory_order_relaxed);
        const uint32_t inChunk = offset % ChunkSize;
        const uint32_t piece = std::min(ChunkSize - inChunk, length);
        char* bytes = chunk + inChunk;
        if (!out.empty() && static_cast<char*>(out.back().iov_base) + out.back().iov_len == bytes)
            out.back().iov_len += piece;
        else
            out.push_back({bytes, piece});
        offset += piece;
        length -= piece;
    }
}

void HeldLogLines::Clear()
{
    committed.store(0, std::memory_order_release);
    handedOver.store(0, std::memory_order_release);
    entries.clear();
    if (entries.capacity() > 16 * ReservedEntries) {
        entries.shrink_to_fit();
        entries.reserve(ReservedEntries);
    }
    // The first chunk stays for the next batch; the chunks are filled in order.
    for (uint32_t index = 1; index < ChunkCount; ++index) {
        char* chunk = chunks[index].exchange(nullptr, std::memory_order_acq_rel);
        if (chunk == nullptr)
            break;
        delete[] chunk;
    }
}

void WriteEveryHeldLine(int file)
{
    for (HeldLogLines* lines = pool.load(std::memory_order_acquire); lines != nullptr;
         lines = lines->next.load(std::memory_order_acquire)) {
        if (!lines->inUse.load(std::memory_order_acquire))
            continue;
        uint32_t from = lines->handedOver.load(std::memory_order_acquire);
        const uint32_t to = lines->committed.load(std::memory_order_acquire);
        while (from < to) {
            const char* chunk = lines->chunks[from / HeldLogLines::ChunkSize].load(std::memory_order_acquire);
            if (chunk == nullptr)
                break;
            const uint32_t inChunk = from % HeldLogLines::ChunkSize;
            const uint32_t piece = std::min(HeldLogLines::ChunkSize - inChunk, to - from);
            WriteBytes(file, chunk + inChunk, piece);
            from += piece;
        }
    }
}
