#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

// Memory that starts on a page. The system copies between its file cache and a buffer of ours
// several times faster when the buffer starts on a cache line: reading a cached file in pieces of
// 4 MiB into a buffer 16 bytes past one ran at 2.5 GB/s, against 13 GB/s on a line (AMD EPYC). A
// buffer larger than SmallPagesBytes comes straight from the system (mmap; VirtualAlloc on
// Windows), its pages all given at once, and goes back to it when freed: freed buffers of a few MiB
// that stayed in the allocator's arenas, one arena per thread, made a run over many files grow by a
// window per thread that ever held one. A smaller one is wiped when freed and kept for the next
// buffer of its size, a few MiB of them at the most, else it comes from and goes to the allocator:
// a run over many small files takes a dozen per file (every open file's read-ahead among them), and
// a map and an unmap each, on many threads at once, queued every thread of the process on the
// system's lock of its memory map. Its bytes are unspecified until written. Throws std::bad_alloc.
inline constexpr std::size_t SmallPagesBytes = 256 * 1024;
void* AllocatePages(std::size_t bytes);
void FreePages(void* pages, std::size_t bytes) noexcept;

template <typename T>
struct TPageAligned {
    using value_type = T;

    TPageAligned() = default;
    template <typename U>
    TPageAligned(const TPageAligned<U>&) noexcept {}

    T* allocate(std::size_t count) { return static_cast<T*>(AllocatePages(count * sizeof(T))); }
    void deallocate(T* memory, std::size_t count) noexcept { FreePages(memory, count * sizeof(T)); }
    // Elements made without a value are left as AllocatePages gave them rather than written
    // once more: every user writes a buffer's bytes before it reads them, and sizes it to what it
    // will hold.
    template <typename U, typename... TArguments>
    void construct(U* at, TArguments&&... arguments) {
        if constexpr (sizeof...(TArguments) == 0) {
            ::new (static_cast<void*>(at)) U;
        } else {
            ::new (static_cast<void*>(at)) U(std::forward<TArguments>(arguments)...);
        }
    }
    template <typename U>
    bool operator==(const TPageAligned<U>&) const noexcept {
        return true;
    }
};

// The buffers that file bytes are read into and written from.
using TPageBytes = std::vector<std::uint8_t, TPageAligned<std::uint8_t>>;
