#pragma once

// What the test programs share: seeded random bytes, byte files, a comparison that names the
// first differing byte, the OpenSSL SHA-1 reference, a temporary folder, a lowered file-size
// limit and the reader of the vector files.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sha1.h"

using TBytes = std::vector<std::uint8_t>;

// --- bytes ---------------------------------------------------------------------------------

// The low byte of each draw, so that a seed names the same bytes on every platform.
TBytes RandomBytes(std::mt19937& generator, std::size_t length);
TBytes RandomBytes(std::size_t length, std::uint32_t seed);

bool AllZero(const void* data, std::size_t size);

// Names the first differing byte instead of printing both buffers.
testing::AssertionResult SameBytes(const TBytes& actual, const TBytes& expected);

// The bytes that hex spells, two digits a byte, first pair first.
TBytes FromHex(std::string_view hex);

// --- files ---------------------------------------------------------------------------------

// The path as the file work takes it: UTF-8 on Windows, the bytes of the name on POSIX.
// (std::filesystem::path turns into std::string by itself only on POSIX.)
std::string PathText(const std::filesystem::path& path);

// True when some handle of this process has the file open. Linux: a descriptor in /proc/self/fd
// links to it. Windows: the file cannot be opened without sharing while another handle has it.
bool SomeHandleOpens(const std::filesystem::path& path);

// The system's own description of an error code: strerror on POSIX; on Windows the text
// FormatMessage gives, in UTF-8, without its line break.
std::string SystemDescription(int code);

// Replaces the file's content; a failed write is a test failure.
void WriteBytes(const std::filesystem::path& path, const TBytes& bytes);
// The whole file; empty if it cannot be read.
TBytes ReadBytes(const std::filesystem::path& path);

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. Throws if the folder cannot be made, which fails the test that owns it.
class TTempFolder {
  public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return Folder; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return Folder / name;
    }

  private:
    std::filesystem::path Folder;
};

#ifndef _WIN32

// Lowers the largest file size this process may write while it lives, and restores the old
// limit and the SIGXFSZ handling when it goes, whichever way the test leaves. Writes beyond it
// fail with EFBIG, also for root; SIGXFSZ, which would end the process, is ignored meanwhile.
class TFileSizeLimit {
  public:
    explicit TFileSizeLimit(std::int64_t limit);
    ~TFileSizeLimit();
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

    bool Set = false;  // the limit is in force; errno tells why not

  private:
    rlimit Old{};
    void (*OldHandler)(int) = nullptr;
};

inline constexpr int FileTooLargeCode = EFBIG;

#else

// Windows sets no limit on the size of the files a process writes, but Wine runs the program as
// a Linux process: tests/with_fsize_limit.sh starts it under `prlimit --fsize` with SIGXFSZ
// ignored and names the limit in QUARVEL_FSIZE_LIMIT; writes beyond it then fail with
// ERROR_GEN_FAILURE. Set tells whether this process runs under that limit. It holds for the
// whole process, so the files of such a test are made before (FileForSizeLimit).
class TFileSizeLimit {
  public:
    explicit TFileSizeLimit(std::int64_t limit);
    bool Set = false;
};

inline constexpr int FileTooLargeCode = 31;  // ERROR_GEN_FAILURE

#endif

// The file at path with content, for a test under TFileSizeLimit. POSIX: written here, as the
// limit is lowered only around the step under test. Windows: tests/with_fsize_limit.sh wrote it
// before under the same name in QUARVEL_FSIZE_FOLDER; its path there, checked to hold content,
// or empty when the test does not run under that script (the test then skips).
std::filesystem::path FileForSizeLimit(const std::filesystem::path& path, const TBytes& content);

// --- the OpenSSL reference -------------------------------------------------------------------

TSHA1Digest OpenSslSha1(const void* data, std::size_t length);
TSHA1Digest OpenSslSha1(const TBytes& message);
// The whole file read in pieces, for files too large to hold in memory.
TSHA1Digest OpenSslSha1OfFile(const std::filesystem::path& path);

// A running OpenSSL SHA-1, for digests of inputs fed in parts.
class TOpenSslSha1 {
  public:
    TOpenSslSha1();

    void Update(const void* data, std::size_t length);
    // The digest of everything fed so far; feeding may go on afterwards.
    TSHA1Digest Digest() const;

  private:
    struct TFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, TFree> Context;
};

// --- the vector files ----------------------------------------------------------------------

// One data line of a file in tests/vectors: its number (from 1) and its fields, separated by
// single spaces or tabs; an empty field stays, as the empty input of a line that starts with a
// tab.
struct TVectorLine {
    int Number;
    std::vector<std::string> Fields;
};

// The data lines of tests/vectors/name; blank lines and lines starting with "#" are left out.
// A file that cannot be opened is a test failure and gives no lines.
std::vector<TVectorLine> ReadVectorFile(std::string_view name);
