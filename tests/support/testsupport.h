#pragma once

// What the test programs share: seeded random bytes, byte files, a comparison that names the
// first differing byte, the OpenSSL SHA-1 reference, a temporary folder, a lowered file-size
// limit and the reader of the vector files.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>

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

// Lowers the largest file size this process may write while it lives, and restores the old
// limit and the SIGXFSZ handling when it goes, whichever way the test leaves. Writes beyond it
// fail with EFBIG, also for root; SIGXFSZ, which would end the process, is ignored meanwhile.
class TFileSizeLimit {
  public:
    explicit TFileSizeLimit(rlim_t limit);
    ~TFileSizeLimit();
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

    bool Set = false;  // the limit is in force; errno tells why not

  private:
    rlimit Old{};
    void (*OldHandler)(int) = nullptr;
};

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
