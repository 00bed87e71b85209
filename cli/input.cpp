#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "console.h"
#include "passwordkey.h"
#include "tools.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "filelayer.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t ReadBytes = 16384;

}  // namespace

bool TInput::Open(const std::string& path, int& code) {
    Close();
#ifdef _WIN32
    if (path == "-") {
        Handle = GetStdHandle(STD_INPUT_HANDLE);
        Owned = false;
        if (Handle == nullptr || Handle == INVALID_HANDLE_VALUE) {
            Handle = nullptr;
            code = ERROR_INVALID_HANDLE;
            return false;
        }
        return true;
    }
    std::wstring wide;
    if (!WidePath(path, wide)) {
        code = ERROR_INVALID_NAME;
        return false;
    }
    const HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        code = static_cast<int>(GetLastError());
        return false;
    }
    Handle = handle;
#else
    if (path == "-") {
        Descriptor = 0;
        Owned = false;
        return true;
    }
    Descriptor = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (Descriptor < 0) {
        code = errno;
        return false;
    }
#endif
    Owned = true;
    return true;
}

std::ptrdiff_t TInput::ReadBytes(char* buffer, std::size_t count, int& code) {
#ifdef _WIN32
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(Handle), buffer,
                  static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30)), &got, nullptr)) {
        const DWORD error = GetLastError();
        // The writer of a pipe has closed it: its end.
        if (error == ERROR_BROKEN_PIPE) {
            return 0;
        }
        code = static_cast<int>(error);
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
#else
    for (;;) {
        const ssize_t got = ::read(Descriptor, buffer, count);
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR || Interrupted()) {
            code = errno;
            return -1;
        }
    }
#endif
}

bool TInput::FillRaw(bool& ended, int& code) {
    if (RawStart > 0) {
        std::memmove(Raw, Raw + RawStart, RawEnd - RawStart);
        RawEnd -= RawStart;
        RawStart = 0;
    }
    const std::ptrdiff_t got = ReadBytes(Raw + RawEnd, sizeof Raw - RawEnd, code);
    if (got < 0) {
        return false;
    }
    ended = got == 0;
    RawEnd += static_cast<std::size_t>(got);
    return true;
}

bool TInput::ReadMark(int& code) {
    // A mark is at most 3 bytes; a shorter file has none.
    bool ended = false;
    while (RawEnd < 3 && !ended) {
        if (!FillRaw(ended, code)) {
            return false;
        }
    }
    const auto at = [this](std::size_t i) {
        return i < RawEnd ? static_cast<unsigned char>(Raw[i]) : 0x100u;
    };
    Encoding = TEncoding::Bytes;
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        RawStart = 3;
    } else if (at(0) == 0xFF && at(1) == 0xFE) {
        Encoding = TEncoding::Utf16LittleEndian;
        RawStart = 2;
    } else if (at(0) == 0xFE && at(1) == 0xFF) {
        Encoding = TEncoding::Utf16BigEndian;
        RawStart = 2;
    }
    return true;
}

std::ptrdiff_t TInput::Read(char* buffer, std::size_t count, int& code) {
    if (!Decoding) {
        return ReadBytes(buffer, count, code);
    }
    if (Encoding == TEncoding::Unknown && !ReadMark(code)) {
        return -1;
    }
    if (Encoding != TEncoding::Bytes) {
        return ReadUtf16(buffer, count, code);
    }
    if (RawStart == RawEnd) {
        return ReadBytes(buffer, count, code);
    }
    const std::size_t kept = std::min(count, RawEnd - RawStart);
    std::memcpy(buffer, Raw + RawStart, kept);
    RawStart += kept;
    return static_cast<std::ptrdiff_t>(kept);
}

bool TUtf16Decoder::Take(char16_t unit, char* out, std::size_t& length) {
    length = 0;
    char32_t point = unit;
    if (High != 0) {
        if (unit < 0xDC00 || unit > 0xDFFF) {
            High = 0;
            return false;
        }
        point = 0x10000 + ((char32_t{High} - 0xD800) << 10) + (point - 0xDC00);
        High = 0;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        High = unit;
        return true;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return false;
    }
    const auto byte = [](char32_t value) { return static_cast<char>(value); };
    if (point < 0x80) {
        out[length++] = byte(point);
    } else if (point < 0x800) {
        out[length++] = byte(0xC0 | point >> 6);
        out[length++] = byte(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out[length++] = byte(0xE0 | point >> 12);
        out[length++] = byte(0x80 | (point >> 6 & 0x3F));
        out[length++] = byte(0x80 | (point & 0x3F));
    } else {
        out[length++] = byte(0xF0 | point >> 18);
        out[length++] = byte(0x80 | (point >> 12 & 0x3F));
        out[length++] = byte(0x80 | (point >> 6 & 0x3F));
        out[length++] = byte(0x80 | (point & 0x3F));
    }
    return true;
}

std::ptrdiff_t TInput::ReadUtf16(char* buffer, std::size_t count, int& code) {
#ifdef _WIN32
    constexpr int NotOfItsEncoding = ERROR_NO_UNICODE_TRANSLATION;
#else
    constexpr int NotOfItsEncoding = EILSEQ;
#endif
    const bool little = Encoding == TEncoding::Utf16LittleEndian;
    std::size_t done = 0;
    for (;;) {
        // A character takes at most 4 bytes of UTF-8.
        while (RawEnd - RawStart >= 2 && count - done >= 4) {
            const auto first = static_cast<unsigned char>(Raw[RawStart]);
            const auto second = static_cast<unsigned char>(Raw[RawStart + 1]);
            RawStart += 2;
            const auto unit =
                static_cast<char16_t>(little ? first | second << 8 : first << 8 | second);
            std::size_t length = 0;
            if (!Decoder.Take(unit, buffer + done, length)) {
                code = NotOfItsEncoding;
                return -1;
            }
            done += length;
        }
        if (done > 0) {
            return static_cast<std::ptrdiff_t>(done);
        }
        bool ended = false;
        if (!FillRaw(ended, code)) {
            return -1;
        }
        if (ended) {
            if (RawEnd > RawStart || !Decoder.Whole()) {
                code = NotOfItsEncoding;
                return -1;
            }
            return 0;
        }
    }
}

void TInput::Close() {
#ifdef _WIN32
    if (Handle != nullptr && Owned) {
        CloseHandle(static_cast<HANDLE>(Handle));
    }
    Handle = nullptr;
#else
    if (Descriptor >= 0 && Owned) {
        ::close(Descriptor);
    }
    Descriptor = -1;
#endif
    Owned = false;
    SecureZero(Raw, sizeof Raw);
    RawStart = RawEnd = 0;
    Decoder.Reset();
    Encoding = TEncoding::Unknown;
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
    // Both of fixed size, so that nothing of them is left behind in memory given back by a
    // reallocation, and wiped on every way out.
    std::string chunk(ReadBytes, '\0');
    const TWipeGuard<std::string> wipeChunk(chunk);
    // The line read so far, which a read may end part-way.
    std::string line(MaxLineBytes, '\0');
    const TWipeGuard<std::string> wipeLine(line);
    std::size_t filled = 0;
    for (;;) {
        const std::ptrdiff_t got = input.Read(chunk.data(), chunk.size(), code);
        if (got < 0) {
            return TLinesEnd::Failed;
        }
        if (got == 0) {
            break;
        }
        for (std::ptrdiff_t at = 0; at < got; ++at) {
            const char byte = chunk.data()[at];
            if (byte == separator) {
                const bool goOn = take(std::string_view(line.data(), filled));
                filled = 0;
                if (!goOn) {
                    return TLinesEnd::Stopped;
                }
                continue;
            }
            if (filled == line.size()) {
                return TLinesEnd::TooLong;
            }
            line.data()[filled++] = byte;
        }
    }
    if (filled > 0 && !take(std::string_view(line.data(), filled))) {
        return TLinesEnd::Stopped;
    }
    return TLinesEnd::Whole;
}
