// Holder of one counted reference to a qlfRefCount-derived object; releases it when destroyed.
#pragma once

#include <utility>

template <typename T>
class qlfRefPtr {
public:
    qlfRefPtr() = default;
    // Takes over a reference the caller has already counted.
    explicit qlfRefPtr(T* counted) : pointer(counted) {}
    // Counts a new reference to an object the caller only borrows.
    static qlfRefPtr share(T* borrowed)
    {
        if (borrowed != nullptr)
            borrowed->AddRef();
        return qlfRefPtr(borrowed);
    }

    qlfRefPtr(const qlfRefPtr& other) : pointer(other.pointer)
    {
        if (pointer != nullptr)
            pointer->AddRef();
    }
    qlfRefPtr(qlfRefPtr&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
    qlfRefPtr& operator=(qlfRefPtr other) noexcept
    {
        std::swap(pointer, other.pointer);
        return *this;
    }
    ~qlfRefPtr()
    {
        if (pointer != nullptr)
            pointer->Release();
    }

    // Releases the held reference and takes over an already counted one (or none).
    void reset(T* counted = nullptr) { qlfRefPtr(counted).swapWith(*this); }
    // Hands the reference to the caller, who must release it.
    [[nodiscard]] T* detach() { return std::exchange(pointer, nullptr); }

    T* get() const { return pointer; }
    T* operator->() const { return pointer; }
    T& operator*() const { return *pointer; }
    explicit operator bool() const { return pointer != nullptr; }

private:
    void swapWith(qlfRefPtr& other) noexcept { std::swap(pointer, other.pointer); }

    T* pointer = nullptr;
};
