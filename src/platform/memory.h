// Memory obtained without a throw anywhere, for the needs that decide whether a run may
// start. The C++ runtime's nothrow operator new may throw and catch std::bad_alloc inside
// (libstdc++'s does), and a throw needs memory of its own for the exception: where the
// memory is so short that the runtime's reserve for exceptions could not be had at
// start-up, that ends the process with std::terminate instead of returning nullptr.
// std::malloc only returns nullptr. Every obtaining goes through the system seam
// (system::obtain), so that a test can fail each in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/system.h"

namespace platform {

struct free_memory {
    void operator()(void* memory) const { std::free(memory); }
};

// An array of `count` objects of an implicit-lifetime type, uninitialised; nullptr where
// it cannot be had (or its size overflows).
template <class T>
using obtained_array = std::unique_ptr<T[], free_memory>;

template <class T>
obtained_array<T> obtain_array(system& from, std::size_t count)
{
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
    if (count > SIZE_MAX / sizeof(T))
        return nullptr;
    return obtained_array<T>(static_cast<T*>(from.obtain(count * sizeof(T))));
}

// One object of `T`, built by a constructor that never throws in memory from
// system::obtain; nullptr where it cannot be had.
template <class T>
struct destroy_and_free {
    void operator()(T* object) const
    {
        object->~T();
        std::free(object);
    }
};

template <class T>
using obtained = std::unique_ptr<T, destroy_and_free<T>>;

template <class T, class... Arguments>
obtained<T> obtain(system& from, Arguments&&... arguments)
{
    static_assert(std::is_nothrow_constructible_v<T, Arguments...>);
    void* memory = from.obtain(sizeof(T));
    if (memory == nullptr)
        return nullptr;
    static_assert(alignof(T) <= alignof(std::max_align_t));
    return obtained<T>(::new (memory) T(std::forward<Arguments>(arguments)...));
}

} // namespace platform
