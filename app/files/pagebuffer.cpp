#include "pagebuffer.h"

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

// Small buffers freed, wiped, kept for the next of the same size: given back to the allocator,
// they emptied the top of a thread's heap, which the allocator then gave back to the system and
// took again for the next file, each time stopping every thread of the process to forget the
// pages (a fifth of the system's time in a run over small files on many jobs). In a few shelves,
// each thread at one of its own as far as they go round, since on one the threads of a run queued
// for its lock; a buffer freed on one thread and taken on another is kept as any other. A few MiB
// at the most; under AddressSanitizer none, so that a use after the free is still caught.
class TKeptPages {
  public:
    void* Take(std::size_t bytes) {
        TShelf& shelf = Shelf();
        const std::lock_guard lock(shelf.Lock);
        for (std::size_t i = shelf.Kept.size(); i-- > 0;) {
            if (shelf.Kept[i].Bytes == bytes) {
                void* pages = shelf.Kept[i].Pages;
                shelf.Kept[i] = shelf.Kept.back();
                shelf.Kept.pop_back();
                shelf.KeptBytes -= bytes;
                return pages;
            }
        }
        return nullptr;
    }

    bool Keep(void* pages, std::size_t bytes) {
#if defined(QUARVEL_PAGES_FROM_NEW)
        static_cast<void>(pages);
        static_cast<void>(bytes);
        return false;
#else
        TShelf& shelf = Shelf();
        const std::lock_guard lock(shelf.Lock);
        if (shelf.KeptBytes + bytes > MaxShelfBytes) {
            return false;
        }
        shelf.Kept.push_back({pages, bytes});
        shelf.KeptBytes += bytes;
        return true;
#endif
    }

  private:
    static constexpr std::size_t ShelfCount = 16;
    static constexpr std::size_t MaxShelfBytes = 512 << 10;
    struct TKept {
        void* Pages;
        std::size_t Bytes;
    };
    struct TShelf {
        std::mutex Lock;
        std::vector<TKept> Kept;  // under Lock
        std::size_t KeptBytes = 0;
    };

    // A thread's shelf by its id, not by a thread_local: in the position-independent code Qt asks
    // for, that would be a call into the dynamic loader on every use, and a library the programs
    // would link beside the C runtime's. Two threads that share a shelf only share its lock.
    TShelf& Shelf() {
        return Shelves[std::hash<std::thread::id>{}(std::this_thread::get_id()) % ShelfCount];
    }

    TShelf Shelves[ShelfCount];
};

TKeptPages& KeptPages() {
    // Never destroyed: buffers are freed until the process ends, by threads that outlive main.
    static TKeptPages& kept = *new TKeptPages;
    return kept;
}

}  // namespace

void* AllocatePages(std::size_t bytes) {
    if (bytes == 0) {
        bytes = 1;
    }
    if (FromAllocator(bytes)) {
        if (void* kept = KeptPages().Take(bytes)) {
            return kept;
        }
        return ::operator new(bytes, PageAlignment);
    }
#if defined(_WIN32)
    void* pages = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (pages == nullptr) {
        throw std::bad_alloc();
    }
#else
    // Every page at once: taken one fault at a time, as the first read into the buffer touched
    // them, each fault queued on the lock of the process's memory map that other files' maps and
    // unmaps held; a decrypt of 16 files at once waited there for a fifth of its switches.
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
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
    if (bytes == 0) {
        bytes = 1;
    }
    if (FromAllocator(bytes)) {
        SecureZero(pages, bytes);
        if (!KeptPages().Keep(pages, bytes)) {
            // The unsized form, as clang declares the sized one only with -fsized-deallocation.
            ::operator delete(pages, PageAlignment);
        }
        return;
    }
#if defined(_WIN32)
    static_cast<void>(bytes);
    VirtualFree(pages, 0, MEM_RELEASE);
#else
    munmap(pages, bytes);
#endif
}
