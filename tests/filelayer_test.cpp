// The platform file on real files: what opens, positions beyond 32 bits, short reads only at the
// end, and failures that the system reports after the open.

#include "filelayer.h"

#include "filecommands.h"
#include "test_files.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testfiles::PathText;

class TFileLayerTest : public testing::Test {
  protected:
    void SetUp() override { Dir = testfiles::MakeTempFolder("quarvel-layer"); }
    void TearDown() override { fs::remove_all(Dir); }

    fs::path MakeFile(const std::string& name, const std::string& content) {
        std::ofstream(Dir / name, std::ios::binary) << content;
        return Dir / name;
    }
    // A file for the tests under a file size limit. POSIX: made here, as the limit is lowered
    // only around the step under test. Windows: the limit holds for the whole process, so
    // tests/with_fsize_limit.sh made it beforehand; empty when that script is not running this.
    fs::path MakeLimitedFixture(const std::string& name, const std::string& content) {
#ifdef _WIN32
        const char* folder = std::getenv("QUARVEL_FSIZE_FOLDER");
        if (folder == nullptr) {
            return {};
        }
        const fs::path path = fs::path(folder) / name;
        EXPECT_EQ(Content(path), content) << "the script made another " << name;
        return path;
#else
        return MakeFile(name, content);
#endif
    }
    static std::string Content(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path Dir;
};

TEST_F(TFileLayerTest, OpenNeitherCreatesNorTruncates) {
    TPlatformFile file;
    EXPECT_FALSE(file.Open(PathText(Dir / "missing"), TFileAccess::ReadWrite));
    EXPECT_FALSE(file.Open(PathText(Dir / "missing"), TFileAccess::ReadOnly));
    EXPECT_FALSE(fs::exists(Dir / "missing"));

    const fs::path path = MakeFile("file", "content");
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadWrite));
    EXPECT_EQ(file.Tell(), 0);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(Content(path), "content");
}

TEST_F(TFileLayerTest, PathWithAZeroByteDoesNotOpenTheShorterName) {
    MakeFile("file", "x");
    TPlatformFile file;
    EXPECT_FALSE(
        file.Open(PathText(Dir / "file") + std::string(1, '\0') + "more", TFileAccess::ReadOnly));
}

TEST_F(TFileLayerTest, NamesOutsideEveryEightBitCodePageOpen) {
    // Greek, Chinese and a character beyond the BMP (a surrogate pair in UTF-16) in one name: no
    // ANSI code page has them all, UTF-8 and UTF-16 do.
    const fs::path path =
        Dir / fs::path(u8"cifrado-\u03a9\u03bc\u03ad\u03b3\u03b1-\u6587\u4ef6-\U0001F512.txt");
    std::ofstream(path, std::ios::binary) << "named";
    ASSERT_TRUE(fs::exists(path));
    TPlatformFile file;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadWrite));
    char bytes[5];
    EXPECT_EQ(file.Read(bytes, 5), 5);
    EXPECT_EQ(std::string(bytes, 5), "named");
    file.Close();
#ifdef _WIN32
    // Bytes that are not UTF-8 name no file, rather than some other one.
    EXPECT_FALSE(file.Open(PathText(Dir) + "\\\xff\xfe.txt", TFileAccess::ReadOnly));
#endif
}

TEST_F(TFileLayerTest, OthersMayReadAndWriteTheFileWhileItIsOpen) {
    const fs::path path = MakeFile("file", "0123456789");
    TPlatformFile first;
    TPlatformFile second;
    TPlatformFile reader;
    ASSERT_TRUE(first.Open(PathText(path), TFileAccess::ReadWrite));
    ASSERT_TRUE(second.Open(PathText(path), TFileAccess::ReadWrite));
    ASSERT_TRUE(reader.Open(PathText(path), TFileAccess::ReadOnly));
    second.Seek(2);
    second.Write("ab", 2);
    second.Close();
    // Nothing was read through the other handles yet, so they see the bytes just written.
    char bytes[4];
    EXPECT_EQ(reader.Read(bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "01ab");
    first.Seek(8);
    first.Write("YZ", 2);
    first.Close();
    reader.Close();
    EXPECT_EQ(Content(path), "01ab4567YZ");
}

#ifdef _WIN32
TEST_F(TFileLayerTest, TheReadOnlyAttributeRefusesOnlyTheOpenForWriting) {
    const fs::path path = MakeFile("file", "content");
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        // Wine run as root lets root write the file, as Linux does.
        CloseHandle(probe);
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "the read-only attribute is not enforced here";
    }
    TPlatformFile file;
    EXPECT_FALSE(file.Open(PathText(path), TFileAccess::ReadWrite));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Open(PathText(path), TFileAccess::ReadOnly));
    file.Close();
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Content(path), "content");
}
#endif

TEST_F(TFileLayerTest, ReadsFewerOnlyAtTheEndAndWritesWhereItIsPositioned) {
    std::string content(10000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7);
    }
    const fs::path path = MakeFile("file", content);
    TPlatformFile file;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadWrite));
    std::vector<char> buffer(8192);
    EXPECT_EQ(file.Read(buffer.data(), 8192), 8192);
    EXPECT_EQ(std::string(buffer.data(), 8192), content.substr(0, 8192));
    EXPECT_EQ(file.Tell(), 8192);
    EXPECT_EQ(file.Read(buffer.data(), 8192), 10000 - 8192);
    EXPECT_EQ(std::string(buffer.data(), 10000 - 8192), content.substr(8192));
    EXPECT_EQ(file.Read(buffer.data(), 8192), 0);
    EXPECT_EQ(file.Tell(), 10000);

    file.Seek(5);
    file.Write("ABC", 3);
    EXPECT_EQ(file.Tell(), 8);
    file.Seek(4);
    EXPECT_EQ(file.Read(buffer.data(), 5), 5);
    EXPECT_EQ(std::string(buffer.data(), 5), content.substr(4, 1) + "ABC" + content.substr(8, 1));
    file.Close();
    EXPECT_EQ(Content(path), content.substr(0, 5) + "ABC" + content.substr(8));
}

TEST_F(TFileLayerTest, ReadsLongerThanOneSystemRead) {
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 31 + i / 256);
    }
    const fs::path path = MakeFile("file", content);
    TPlatformFile file;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadOnly));
    std::string buffer(200000, '\0');
    file.Seek(1);
    EXPECT_EQ(file.Read(buffer.data(), 200000), 200000);
    EXPECT_EQ(buffer, content.substr(1, 200000));
    EXPECT_EQ(file.Read(buffer.data(), 200000), 300000 - 200001);
    EXPECT_EQ(buffer.substr(0, 300000 - 200001), content.substr(200001));
}

TEST_F(TFileLayerTest, PositionsBeyond32Bits) {
    // A sparse file of 5 GiB takes no room.
    const fs::path path = MakeFile("sparse", "");
    fs::resize_file(path, std::uintmax_t{5} << 30);
    const std::int64_t beyond = (std::int64_t{1} << 32) + 3;
    TPlatformFile file;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadWrite));
    file.Seek(beyond);
    file.Write("wxyz", 4);
    EXPECT_EQ(file.Tell(), beyond + 4);
    file.Close();

    std::ifstream in(path, std::ios::binary);
    in.seekg(beyond);
    char bytes[4] = {};
    EXPECT_TRUE(in.read(bytes, 4));
    in.close();
    EXPECT_EQ(std::string(bytes, 4), "wxyz");

    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadOnly));
    file.Seek(beyond - 1);
    char back[6] = {};
    EXPECT_EQ(file.Read(back, 6), 6);
    EXPECT_EQ(std::string(back, 6), std::string("\0wxyz\0", 6));
}

void ExpectFileError(const std::function<void()>& step, int code) {
    try {
        step();
        ADD_FAILURE() << "no failure came out";
    } catch (const TFileError& error) {
        EXPECT_EQ(error.Code, code);
        testfiles::ExpectSystemText(error.what(), code);
    }
}

TEST_F(TFileLayerTest, FailuresAfterTheOpenThrowTheSystemsCode) {
    const fs::path path = MakeFile("file", "content");
    TPlatformFile file;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadOnly));
    ExpectFileError([&] { file.Write("x", 1); }, testfiles::WriteToReadOnlyCode);
    ExpectFileError([&] { file.Seek(-1); }, testfiles::NegativeSeekCode);
    file.Close();
    EXPECT_EQ(Content(path), "content");
}

#ifndef _WIN32

// Sets the largest file size this process may write, and restores the old limit afterwards.
// Writes beyond it fail with EFBIG, also for root; SIGXFSZ, which would end the process, is
// ignored meanwhile.
class TFileSizeLimit {
  public:
    explicit TFileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &Old);
        rlimit lowered = Old;
        lowered.rlim_cur = limit;
        OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        Set = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &Old);
        std::signal(SIGXFSZ, OldHandler);
    }
    bool Set;

  private:
    rlimit Old;
    void (*OldHandler)(int);
};

constexpr int FileTooLargeCode = EFBIG;

#else

// Windows sets no limit on the size of the files a process writes, but Wine runs the program as
// a Linux process: tests/with_fsize_limit.sh starts it under `prlimit --fsize` with SIGXFSZ
// ignored and names the limit in QUARVEL_FSIZE_LIMIT. Writes beyond it then fail with
// ERROR_GEN_FAILURE. The limit holds for the whole process, so the fixture's files are created
// outside it (by the script, in QUARVEL_FSIZE_FOLDER) and only the write under test goes beyond.
// Without the script these tests are skipped; ctest runs them through it.
class TFileSizeLimit {
  public:
    explicit TFileSizeLimit(std::int64_t limit) {
        const char* set = std::getenv("QUARVEL_FSIZE_LIMIT");
        Set = set != nullptr && std::stoll(set) == limit;
    }
    bool Set;
};

constexpr int FileTooLargeCode = ERROR_GEN_FAILURE;

#endif

TEST_F(TFileLayerTest, AWriteThatMeetsTheFileSizeLimitFailsAfterTheBytesBelowIt) {
    const fs::path path = MakeLimitedFixture("file", std::string(100, '.'));
    if (path.empty()) {
        GTEST_SKIP() << "only under tests/with_fsize_limit.sh on this platform";
    }
    TPlatformFile file;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadWrite));
    {
        TFileSizeLimit limit(60);
        ASSERT_TRUE(limit.Set) << std::strerror(errno);
        file.Seek(50);
        ExpectFileError([&] { file.Write(std::string(20, '#').data(), 20); }, FileTooLargeCode);
    }
    file.Close();
    EXPECT_EQ(Content(path), std::string(50, '.') + std::string(10, '#') + std::string(40, '.'));
}

TEST_F(TFileLayerTest, EncryptClosesTheFileWhenTheSystemRefusesAWrite) {
    std::string plain(3 * 8192 + 5, '\0');
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<char>(i * 13 + 1);
    }
    const fs::path path = MakeLimitedFixture("plain", plain);
    if (path.empty()) {
        GTEST_SKIP() << "only under tests/with_fsize_limit.sh on this platform";
    }
    const TSHA1Digest key{};
    {
        TFileSizeLimit limit(8192 + 100);
        ASSERT_TRUE(limit.Set) << std::strerror(errno);
        ExpectFileError([&] { CryptFile(path, key, TCipherDirection::Encrypt); }, FileTooLargeCode);
        EXPECT_FALSE(testfiles::SomeHandleOpens(path));
    }
    const std::string after = Content(path);
    ASSERT_EQ(after.size(), plain.size());
    EXPECT_NE(after.substr(0, 8192 + 100), plain.substr(0, 8192 + 100));
    EXPECT_EQ(after.substr(8192 + 100), plain.substr(8192 + 100));
#ifndef _WIN32  // the limit is the process's until its end there, and decrypting writes again
    // The first chunk was written whole and right: decrypting gives it back.
    ASSERT_TRUE(CryptFile(path, key, TCipherDirection::Decrypt));
    EXPECT_EQ(Content(path).substr(0, 8192), plain.substr(0, 8192));
#endif
}

TEST_F(TFileLayerTest, NoPathLengthLimitOfItsOwn) {
    // About 1000 bytes in folders of 200-byte names: far beyond 260, within what Linux takes.
    fs::path deep = Dir;
    for (int i = 0; i < 5; ++i) {
        deep /= std::string(200, static_cast<char>('a' + i));
    }
    fs::create_directories(deep);
    const fs::path path = deep / "file";
    std::ofstream(path) << "deep";
    ASSERT_GT(PathText(path).size(), 1000u);
    TPlatformFile file;
    ASSERT_TRUE(file.Open(PathText(path), TFileAccess::ReadWrite));
    char bytes[4];
    EXPECT_EQ(file.Read(bytes, 4), 4);
    file.Close();

    // A path beyond what the system takes (PATH_MAX) is refused by the system, not by a crash.
    std::string tooLong = PathText(Dir);
    while (tooLong.size() <= 5000) {
        tooLong += "/.";
    }
    EXPECT_FALSE(file.Open(tooLong + "/file", TFileAccess::ReadOnly));

    // mingw's folder listing, under remove_all, takes no path beyond MAX_PATH: the deep folders
    // go one by one, from the bottom.
    fs::remove(path);
    for (fs::path folder = deep; folder != Dir; folder = folder.parent_path()) {
        fs::remove(folder);
    }
}

}  // namespace
