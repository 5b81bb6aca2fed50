// Win32 interlocked arithmetic on 32-bit words: one atomic read-modify-write, full ordering.
#pragma once

#include <concepts>
#include <cstdint>

template <typename Word>
    requires(std::same_as<Word, int32_t> || std::same_as<Word, uint32_t>)
inline Word InterlockedIncrement(volatile Word* addend)
{
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

template <typename Word>
    requires(std::same_as<Word, int32_t> || std::same_as<Word, uint32_t>)
inline Word InterlockedDecrement(volatile Word* addend)
{
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
