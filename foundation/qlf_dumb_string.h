// Owning, NUL-terminated narrow string for names, paths and texts: exactly length + 1 bytes on the
// heap, none when empty (an empty string reads as "").
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

template <typename C>
class qlfDumbStringImp;

template <>
class qlfDumbStringImp<char> {
public:
    // As a length: the bytes are NUL-terminated and are measured.
    static constexpr uint32_t kNulTerminated = 0xFFFFFFFFu;

    qlfDumbStringImp() = default;
    qlfDumbStringImp(const qlfDumbStringImp& other) { assign(other.c_str(), other.length); }
    virtual ~qlfDumbStringImp() { delete[] heap; }

    qlfDumbStringImp& operator=(const qlfDumbStringImp& other)
    {
        assign(other.c_str(), other.length);
        return *this;
    }
    // A null or empty text gives the empty string.
    qlfDumbStringImp& operator=(const char* text)
    {
        assign(text, kNulTerminated);
        return *this;
    }

    // Copies exactly count bytes, embedded NULs included, and stores a NUL after them.
    // A null pointer gives the empty string. The text may lie inside this string.
    void assign(const char* bytes, uint32_t count)
    {
        if (bytes == nullptr)
            count = 0;
        else if (count == kNulTerminated)
            count = measure(bytes);

        // The old block goes first, unless the new text is taken from it.
        const bool fromOwnText = overlapsBlock(bytes);
        std::unique_ptr<char[]> old(heap);
        heap = nullptr;
        length = capacity = 0;
        if (!fromOwnText)
            old.reset();
        if (count == 0)
            return;
        heap = new char[size_t{count} + 1];
        std::memcpy(heap, bytes, count);
        heap[count] = '\0';
        length = capacity = count;
    }

    const char* c_str() const { return heap != nullptr ? heap : empty; }
    uint32_t getLength() const { return length; }

private:
    static uint32_t measure(const char* text)
    {
        const size_t measured = std::strlen(text);
        if (measured >= kNulTerminated)
            throw std::bad_alloc();
        return static_cast<uint32_t>(measured);
    }

    bool overlapsBlock(const char* bytes) const
    {
        std::less_equal<const char*> notAfter;
        return heap != nullptr && notAfter(heap, bytes) && notAfter(bytes, heap + length);
    }

    char nul[4] = {};
    const char* empty = nul;
    char* heap = nullptr;
    uint32_t length = 0;
    uint32_t capacity = 0;
};
