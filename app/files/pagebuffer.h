#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

// Heap memory that starts on a page. The system copies between its file cache and a buffer of
// ours several times faster when the buffer starts on a cache line: reading a cached file in
// pieces of 4 MiB into a buffer 16 bytes past one ran at 2.5 GB/s, against 13 GB/s on a line
// (AMD EPYC). A page start is on a line on every machine.
template <typename T>
struct TPageAligned {
    using value_type = T;
    static constexpr std::align_val_t Alignment{4096};

    TPageAligned() = default;
    template <typename U>
    TPageAligned(const TPageAligned<U>&) noexcept {}

    T* allocate(std::size_t count) {
        return static_cast<T*>(::operator new(count * sizeof(T), Alignment));
    }
    // The unsized form, as clang declares the sized one only with -fsized-deallocation.
    void deallocate(T* memory, std::size_t) noexcept { ::operator delete(memory, Alignment); }
    template <typename U>
    bool operator==(const TPageAligned<U>&) const noexcept {
        return true;
    }
};

// The buffers that file bytes are read into and written from.
using TPageBytes = std::vector<std::uint8_t, TPageAligned<std::uint8_t>>;
