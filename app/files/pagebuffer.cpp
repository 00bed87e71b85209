#include "pagebuffer.h"

#include "tools.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

// Under AddressSanitizer the pages come from the allocator it watches, so that a read or write
// past a buffer's end is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define QUARVEL_PAGES_FROM_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARVEL_PAGES_FROM_NEW 1
#endif
#endif

namespace {

constexpr std::align_val_t PageAlignment{4096};

// Whether the buffer comes from the allocator; FreePages is given the same size.
bool FromAllocator(std::size_t bytes) {
#if defined(QUARVEL_PAGES_FROM_NEW)
    static_cast<void>(bytes);
    return true;
#else
    return bytes <= SmallPagesBytes;
#endif
}

}  // namespace

void* AllocatePages(std::size_t bytes) {
    if (bytes == 0) {
        bytes = 1;
    }
    if (FromAllocator(bytes)) {
        return ::operator new(bytes, PageAlignment);
    }
#if defined(_WIN32)
    void* pages = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (pages == nullptr) {
        throw std::bad_alloc();
    }
#else
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
#endif
    return pages;
}

void FreePages(void* pages, std::size_t bytes) noexcept {
    if (pages == nullptr) {
        return;
    }
    if (FromAllocator(bytes == 0 ? 1 : bytes)) {
        SecureZero(pages, bytes);
        // The unsized form, as clang declares the sized one only with -fsized-deallocation.
        ::operator delete(pages, PageAlignment);
        return;
    }
#if defined(_WIN32)
    static_cast<void>(bytes);
    VirtualFree(pages, 0, MEM_RELEASE);
#else
    munmap(pages, bytes == 0 ? 1 : bytes);
#endif
}
