/*
 * Backs the tests with reproducible inputs, byte comparisons, scratch files and SHA-1 digests
 * computed by OpenSSL, independently of the code under test. Helpers that return data report
 * trouble as non-fatal test failures, so the calling test runs on with whatever they returned. The
 * two guard objects change process or disk state in their constructors and undo it in their
 * destructors, so they must outlive the work that depends on them. The file digest feeds pieces
 * through the running digest, while the in-memory one is a single OpenSSL call.
 */
#include "testsupport.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

TBytes RandomBytes(std::mt19937& generator, std::size_t length) {
    TBytes bytes(length);
    for (std::uint8_t& byte : bytes) {
        // One draw per byte, so successive calls on one generator continue its sequence rather
        // than repeat it.
        byte = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

TBytes RandomBytes(std::size_t length, std::uint32_t seed) {
    std::mt19937 generator(seed);
    return RandomBytes(generator, length);
}

bool AllZero(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::all_of(bytes, bytes + size, [](std::uint8_t byte) { return byte == 0; });
}

testing::AssertionResult SameBytes(const TBytes& actual, const TBytes& expected) {
    // Equal lengths must be settled first: the mismatch search below is bounded by actual alone
    // and would run past a shorter expected.
    if (actual.size() != expected.size()) {
        return testing::AssertionFailure()
               << "length " << actual.size() << ", expected " << expected.size();
    }
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (a != actual.end()) {
        return testing::AssertionFailure() << "first difference at byte " << (a - actual.begin())
                                           << ": " << int(*a) << ", expected " << int(*e);
    }
    return testing::AssertionSuccess();
}

TBytes FromHex(std::string_view hex) {
    TBytes bytes;
    // Steps over whole pairs: "0aff" gives 10 and 255, and a last digit without a partner is not
    // read. A pair that starts with no hex digit makes stoul throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

void WriteBytes(const fs::path& path, const TBytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
}

TBytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TTempFolder::TTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "quarvel-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and pattern
    // holds the real name only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    Folder = pattern;
}

TTempFolder::~TTempFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(Folder, ignored);
}

TFileSizeLimit::TFileSizeLimit(rlim_t limit) {
    // Ignored before the limit drops, so no write can meet the new limit while the signal still
    // ends the process.
    OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (getrlimit(RLIMIT_FSIZE, &Old) != 0) {
        return;
    }
    rlimit lowered = Old;
    // Only the soft limit moves; lowering the hard one could not be undone without privileges.
    lowered.rlim_cur = limit;
    Set = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
}

TFileSizeLimit::~TFileSizeLimit() {
    if (Set) {
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &Old), 0) << "the old file-size limit is back";
    }
    std::signal(SIGXFSZ, OldHandler);
}

TSHA1Digest OpenSslSha1(const void* data, std::size_t length) {
    TSHA1Digest digest;
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data, length, digest.data(), &size, EVP_sha1(), nullptr), 1);
    EXPECT_EQ(size, digest.size());
    return digest;
}

TSHA1Digest OpenSslSha1(const TBytes& message) {
    return OpenSslSha1(message.data(), message.size());
}

TSHA1Digest OpenSslSha1OfFile(const fs::path& path) {
    TOpenSslSha1 sha1;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    std::vector<char> buffer(1 << 20);
    // The last piece usually falls short, which fails the read yet leaves bytes to hash. A file of
    // 2.5 MiB gives two full reads, then one of 512 KiB that only gcount lets through.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        sha1.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    return sha1.Digest();
}

TOpenSslSha1::TOpenSslSha1() : Context(EVP_MD_CTX_new()) {
    EXPECT_EQ(EVP_DigestInit_ex(Context.get(), EVP_sha1(), nullptr), 1);
}

void TOpenSslSha1::Update(const void* data, std::size_t length) {
    EXPECT_EQ(EVP_DigestUpdate(Context.get(), data, length), 1);
}

TSHA1Digest TOpenSslSha1::Digest() const {
    // Finishing ends a context, so the copy is finished and this one goes on.
    const std::unique_ptr<EVP_MD_CTX, TFree> copy(EVP_MD_CTX_new());
    EXPECT_EQ(EVP_MD_CTX_copy_ex(copy.get(), Context.get()), 1);
    TSHA1Digest digest;
    EXPECT_EQ(EVP_DigestFinal_ex(copy.get(), digest.data(), nullptr), 1);
    return digest;
}

std::vector<TVectorLine> ReadVectorFile(std::string_view name) {
    const std::string path = std::string(QUARVEL_VECTORS_DIR "/") + std::string(name);
    std::ifstream file(path);
    EXPECT_TRUE(file) << "cannot open " << path;
    std::vector<TVectorLine> lines;
    std::string text;
    // Skipped lines count too, so Number matches the line in the file.
    for (int number = 1; std::getline(file, text); ++number) {
        if (text.empty() || text[0] == '#') {
            continue;
        }
        TVectorLine line{number, {}};
        std::size_t start = 0;
        for (std::size_t end; (end = text.find_first_of(" \t", start)) != std::string::npos;
             start = end + 1) {
            line.Fields.push_back(text.substr(start, end - start));
        }
        // The rest after the last separator is a field even when empty: a tab followed by "ab"
        // gives "" and "ab".
        line.Fields.push_back(text.substr(start));
        lines.push_back(std::move(line));
    }
    return lines;
}
