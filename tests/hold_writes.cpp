// A fake for the end-to-end scripts, preloaded into the program (LD_PRELOAD): it holds the
// program's writes to one file while the script looks at the work, so that how long the work runs
// is the script's decision, not the machine's speed.
//
//   QUARVEL_HOLD_PATH   the file whose writes are held (it may not exist yet at the start)
//   QUARVEL_HOLD_GATE   a file of the script's: while it exists, a write to the held file waits
//                       until the bytes written to it so far, that write's included, are at most
//                       the number the gate holds (none or no number: 0); once it is gone, every
//                       write goes through at once.
//
// Without both variables every call goes straight to the next library. Writes are recognised by
// the file's device and inode, so every descriptor of it counts, a renamed one too. Linux only.

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long long> Written{0};

const char* Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool IsHeldFile(int descriptor) {
    const char* path = Setting("QUARVEL_HOLD_PATH");
    if (path == nullptr || Setting("QUARVEL_HOLD_GATE") == nullptr) {
        return false;
    }
    struct stat held, written;
    return ::stat(path, &held) == 0 && ::fstat(descriptor, &written) == 0 &&
           held.st_dev == written.st_dev && held.st_ino == written.st_ino;
}

// The gate's number, or -1 once the gate is gone.
long long Allowance(const char* gate) {
    std::FILE* file = std::fopen(gate, "r");
    if (file == nullptr) {
        return -1;
    }
    long long allowed = 0;
    if (std::fscanf(file, "%lld", &allowed) != 1) {
        allowed = 0;
    }
    std::fclose(file);
    return allowed;
}

// Waits, if the gate says so, before count bytes are written to descriptor, and counts them.
// errno is kept: the caller's write sets it.
void Hold(int descriptor, std::size_t count) {
    const int saved = errno;
    if (IsHeldFile(descriptor)) {
        const char* gate = Setting("QUARVEL_HOLD_GATE");
        const long long after =
            Written.fetch_add(static_cast<long long>(count)) + static_cast<long long>(count);
        for (;;) {
            const long long allowed = Allowance(gate);
            if (allowed < 0 || after <= allowed) {
                break;
            }
            // Two milliseconds between looks at the gate: the script moves it in tenths.
            const timespec pause{0, 2'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
    errno = saved;
}

template <class TFunction>
TFunction Next(const char* name) {
    return reinterpret_cast<TFunction>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int descriptor, const void* buffer, size_t count) {
    static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    Hold(descriptor, count);
    return next(descriptor, buffer, count);
}

ssize_t pwrite(int descriptor, const void* buffer, size_t count, off_t offset) {
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    Hold(descriptor, count);
    return next(descriptor, buffer, count, offset);
}

ssize_t pwrite64(int descriptor, const void* buffer, size_t count, off64_t offset) {
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    Hold(descriptor, count);
    return next(descriptor, buffer, count, offset);
}

ssize_t pwritev(int descriptor, const iovec* vectors, int count, off_t offset) {
    static const auto next = Next<ssize_t (*)(int, const iovec*, int, off_t)>("pwritev");
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        total += vectors[i].iov_len;
    }
    Hold(descriptor, total);
    return next(descriptor, vectors, count, offset);
}

}  // extern "C"
