// The shared body of the qlf arrays: {data, size, capacity}, the growth rule and the copy rules.
// Elements move bytewise; the Elements policy says what happens to elements that are added,
// removed, or left behind in a block that was moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

template <typename T, typename Elements>
class qlfArrayImp {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved bytewise");
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

public:
    qlfArrayImp() = default;
    qlfArrayImp(const qlfArrayImp& other) { assign(other.data, other.size); }
    qlfArrayImp(qlfArrayImp&& other) noexcept
        : data(std::exchange(other.data, nullptr)),
          size(std::exchange(other.size, 0)),
          capacity(std::exchange(other.capacity, 0))
    {
    }
    qlfArrayImp& operator=(const qlfArrayImp& other)
    {
        if (this != &other)
            assign(other.data, other.size);
        return *this;
    }
    qlfArrayImp& operator=(qlfArrayImp&& other) noexcept
    {
        if (this != &other) {
            free();
            data = std::exchange(other.data, nullptr);
            size = std::exchange(other.size, 0);
            capacity = std::exchange(other.capacity, 0);
        }
        return *this;
    }
    qlfArrayImp(const T* elements, uint32_t count) { assign(elements, count); }
    ~qlfArrayImp() { free(); }

    // The first allocation takes exactly n; later growth doubles the capacity until it holds n.
    // Throws std::bad_alloc when the capacity or its size in bytes cannot be represented; the
    // array is then unchanged.
    void reserve(uint32_t n)
    {
        if (capacity >= n)
            return;
        uint64_t grown = capacity == 0 ? n : capacity;
        while (grown < n)
            grown *= 2;
        if (grown > std::numeric_limits<uint32_t>::max() || grown > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        T* block = static_cast<T*>(::operator new(static_cast<size_t>(grown) * sizeof(T)));
        if (data != nullptr) {
            std::memcpy(static_cast<void*>(block), data, size_t{size} * sizeof(T));
            Elements::leftBehind(data, size);
            ::operator delete(data);
        }
        data = block;
        capacity = static_cast<uint32_t>(grown);
    }

    // New elements are left as the block holds them (null slots for counted pointers).
    void resize(uint32_t n)
    {
        if (n > size) {
            reserve(n);
            Elements::opened(data + size, n - size);
            size = n;
        } else {
            const uint32_t old = size;
            size = n;
            Elements::removed(data + n, old - n);
        }
    }

    // The elements may be taken from this array itself.
    void append(const T* elements, uint32_t count)
    {
        if (count == 0)
            return;
        const uint32_t newSize = checkedSum(size, count);
        if (holds(elements)) {
            const qlfArrayImp copy(elements, count);
            append(copy.data, count);
            return;
        }
        reserve(newSize);
        std::memcpy(static_cast<void*>(data + size), elements, size_t{count} * sizeof(T));
        Elements::added(data + size, count);
        size = newSize;
    }

    void pushBack(T value) { pushBackImp(value); }
    void pushBackImp(T value)
    {
        reserve(checkedSum(size, 1));
        data[size] = value;
        Elements::added(data + size, 1);
        ++size;
    }

    // The caller guarantees a non-empty array.
    void popBack() { resize(size - 1); }

    // Keeps the block and the capacity.
    void clear() { resize(0); }

    // Empties the array (keeping its block), then copies count elements. The elements may be
    // taken from this array itself.
    void assign(const T* elements, uint32_t count)
    {
        if (count != 0 && holds(elements)) {
            *this = qlfArrayImp(elements, count);
            return;
        }
        resize(0);
        if (count == 0)
            return;
        reserve(count);
        std::memcpy(static_cast<void*>(data), elements, size_t{count} * sizeof(T));
        Elements::added(data, count);
        size = count;
    }

    // Gives up every element and the block.
    void free()
    {
        T* block = std::exchange(data, nullptr);
        const uint32_t count = std::exchange(size, 0);
        capacity = 0;
        if (block != nullptr) {
            Elements::removed(block, count);
            ::operator delete(block);
        }
    }

    T* getData() { return data; }
    const T* getData() const { return data; }
    uint32_t getSize() const { return size; }
    uint32_t getCapacity() const { return capacity; }
    bool isEmpty() const { return size == 0; }

    T& operator[](uint32_t index) { return data[index]; }
    const T& operator[](uint32_t index) const { return data[index]; }
    T* begin() { return data; }
    T* end() { return data + size; }
    const T* begin() const { return data; }
    const T* end() const { return data + size; }

protected:
    T* data = nullptr;
    uint32_t size = 0;
    uint32_t capacity = 0;

private:
    static uint32_t checkedSum(uint32_t a, uint32_t b)
    {
        if (b > std::numeric_limits<uint32_t>::max() - a)
            throw std::bad_alloc();
        return a + b;
    }

    bool holds(const T* element) const
    {
        std::less_equal<const T*> notAfter;
        return data != nullptr && notAfter(data, element) && notAfter(element, data + capacity);
    }
};

// Elements that need nothing when they come or go.
template <typename T>
struct qlfPlainElements {
    static void added(T*, uint32_t) {}
    static void opened(T*, uint32_t) {}
    static void removed(T*, uint32_t) {}
    static void leftBehind(T*, uint32_t) {}
};
