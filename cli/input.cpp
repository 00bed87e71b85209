#include "input.h"

#include <cerrno>
#include <vector>

#include "console.h"
#include "tools.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <QString>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A buffer of fixed size that is wiped before it is freed, on every way out.
class TWipedBuffer {
  public:
    explicit TWipedBuffer(std::size_t size) : Bytes(size) {}
    TWipedBuffer(const TWipedBuffer&) = delete;
    TWipedBuffer& operator=(const TWipedBuffer&) = delete;
    ~TWipedBuffer() { SecureZero(Bytes.data(), Bytes.size()); }
    char* Data() { return Bytes.data(); }
    std::size_t Size() const { return Bytes.size(); }

  private:
    std::vector<char> Bytes;
};

constexpr std::size_t ReadBytes = 16384;

}  // namespace

bool TInput::Open(const std::string& path, int& code) {
    Close();
    if (path == "-") {
#ifdef _WIN32
        _setmode(0, _O_BINARY);
#endif
        Descriptor = 0;
        Owned = false;
        return true;
    }
#ifdef _WIN32
    const QString wide = QString::fromStdString(path);
    Descriptor = _wopen(reinterpret_cast<const wchar_t*>(wide.utf16()), _O_RDONLY | _O_BINARY);
#else
    Descriptor = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
#endif
    if (Descriptor < 0) {
        code = errno;
        return false;
    }
    Owned = true;
    return true;
}

std::ptrdiff_t TInput::Read(char* buffer, std::size_t count, int& code) {
    for (;;) {
#ifdef _WIN32
        const int got = _read(Descriptor, buffer, static_cast<unsigned>(count));
#else
        const ssize_t got = ::read(Descriptor, buffer, count);
#endif
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR || Interrupted()) {
            code = errno;
            return -1;
        }
    }
}

void TInput::Close() {
    if (Descriptor >= 0 && Owned) {
#ifdef _WIN32
        _close(Descriptor);
#else
        ::close(Descriptor);
#endif
    }
    Descriptor = -1;
    Owned = false;
}

bool TInput::OthersMayRead() const {
#ifdef _WIN32
    return false;
#else
    struct stat status;
    return Descriptor >= 0 && ::fstat(Descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
           (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
#endif
}

TLinesEnd ReadLines(TInput& input, char separator,
                    const std::function<bool(std::string_view line)>& take, int& code) {
    TWipedBuffer chunk(ReadBytes);
    // The line read so far, which a read may end part-way.
    TWipedBuffer line(MaxLineBytes);
    std::size_t filled = 0;
    for (;;) {
        const std::ptrdiff_t got = input.Read(chunk.Data(), chunk.Size(), code);
        if (got < 0) {
            return TLinesEnd::Failed;
        }
        if (got == 0) {
            break;
        }
        for (std::ptrdiff_t at = 0; at < got; ++at) {
            const char byte = chunk.Data()[at];
            if (byte == separator) {
                const bool goOn = take(std::string_view(line.Data(), filled));
                filled = 0;
                if (!goOn) {
                    return TLinesEnd::Stopped;
                }
                continue;
            }
            if (filled == line.Size()) {
                return TLinesEnd::TooLong;
            }
            line.Data()[filled++] = byte;
        }
    }
    if (filled > 0 && !take(std::string_view(line.Data(), filled))) {
        return TLinesEnd::Stopped;
    }
    return TLinesEnd::Whole;
}
