#pragma once

// Real files for the file tests, by the platform's own means where POSIX and Windows differ:
// a fresh temporary folder, paths in the encoding the file work takes, system error codes and
// their texts, and whether any handle of this process still has a file open.

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "filecommands.h"

namespace testfiles {

namespace fs = std::filesystem;

// The path as the file work takes it: UTF-8 on Windows, the bytes of the name on POSIX.
inline std::string PathText(const fs::path& path) {
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

// A new empty folder under the system's temporary folder, named prefix and a random part.
inline fs::path MakeTempFolder(const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path folder =
            fs::temp_directory_path() / (prefix + "-" + std::to_string(random() % 1000000007));
        if (fs::create_directory(folder)) {  // false when the name is taken
            return folder;
        }
    }
    throw std::runtime_error("no free temporary folder name");
}

// The system's code for an input/output error, and for a write through a read-only opening.
#ifdef _WIN32
inline constexpr int IoErrorCode = ERROR_IO_DEVICE;
inline constexpr int WriteToReadOnlyCode = ERROR_ACCESS_DENIED;
inline constexpr int NegativeSeekCode = ERROR_NEGATIVE_SEEK;
#else
inline constexpr int IoErrorCode = EIO;
inline constexpr int WriteToReadOnlyCode = EBADF;
inline constexpr int NegativeSeekCode = EINVAL;
#endif

// The description of code is the system's own text for it. POSIX: strerror. Windows: the
// FormatMessage text, which differs between Windows and Wine and between languages, so what is
// checked is that the system had a text for the code, passed on whole without its line break.
inline void ExpectSystemText(const char* text, int code) {
#ifdef _WIN32
    const std::string description = text;
    EXPECT_FALSE(description.empty());
    EXPECT_EQ(description.find("System error"), std::string::npos) << description;
    EXPECT_EQ(description.find_first_of("\r\n"), std::string::npos) << description;
    EXPECT_NE(description.back(), ' ');
    (void)code;
#else
    EXPECT_STREQ(text, std::strerror(code));
#endif
}

// True when some handle of this process has the file open. Linux: a descriptor in /proc/self/fd
// links to it. Windows: the file cannot be opened with no sharing while another handle has it.
inline bool SomeHandleOpens(const fs::path& path) {
#ifdef _WIN32
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    CloseHandle(handle);
    return false;
#else
    const fs::path target = fs::canonical(path);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == target) {
            return true;
        }
    }
    return false;
#endif
}

}  // namespace testfiles

// The file commands on std::filesystem paths, which turn into std::string by themselves only on
// POSIX.
inline bool CryptFile(const std::filesystem::path& path, const TSHA1Digest& key,
                      TCipherDirection direction) {
    return CryptFile(testfiles::PathText(path), key, direction);
}
inline bool CryptFile(TFile& file, TTwofishContext& context, const std::filesystem::path& path,
                      const TSHA1Digest& key, TCipherDirection direction) {
    return CryptFile(file, context, testfiles::PathText(path), key, direction);
}
inline bool HashFileContents(const std::filesystem::path& path, TSHA1Digest& digest) {
    return HashFileContents(testfiles::PathText(path), digest);
}
inline bool HashFileContents(TFile& file, const std::filesystem::path& path, TSHA1Digest& digest) {
    return HashFileContents(file, testfiles::PathText(path), digest);
}
