// The platform file on real files: what opens, positions beyond 32 bits, short reads only at the
// end, and failures that the system reports after the open.

#include "filelayer.h"

#include "filecommands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class TFileLayerTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quarvel-layer-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        Dir = pattern;
    }
    void TearDown() override { fs::remove_all(Dir); }

    fs::path MakeFile(const std::string& name, const std::string& content) {
        std::ofstream(Dir / name, std::ios::binary) << content;
        return Dir / name;
    }
    static std::string Content(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path Dir;
};

TEST_F(TFileLayerTest, OpenNeitherCreatesNorTruncates) {
    TPlatformFile file;
    EXPECT_FALSE(file.Open(Dir / "missing", TFileAccess::ReadWrite));
    EXPECT_FALSE(file.Open(Dir / "missing", TFileAccess::ReadOnly));
    EXPECT_FALSE(fs::exists(Dir / "missing"));

    const fs::path path = MakeFile("file", "content");
    ASSERT_TRUE(file.Open(path, TFileAccess::ReadWrite));
    EXPECT_EQ(file.Tell(), 0);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(Content(path), "content");
}

TEST_F(TFileLayerTest, PathWithAZeroByteDoesNotOpenTheShorterName) {
    MakeFile("file", "x");
    TPlatformFile file;
    EXPECT_FALSE(
        file.Open((Dir / "file").string() + std::string(1, '\0') + "more", TFileAccess::ReadOnly));
}

TEST_F(TFileLayerTest, ReadsFewerOnlyAtTheEndAndWritesWhereItIsPositioned) {
    std::string content(10000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7);
    }
    const fs::path path = MakeFile("file", content);
    TPlatformFile file;
    ASSERT_TRUE(file.Open(path, TFileAccess::ReadWrite));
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
    ASSERT_TRUE(file.Open(path, TFileAccess::ReadOnly));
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
    const std::int64_t far = (std::int64_t{1} << 32) + 3;
    TPlatformFile file;
    ASSERT_TRUE(file.Open(path, TFileAccess::ReadWrite));
    file.Seek(far);
    file.Write("wxyz", 4);
    EXPECT_EQ(file.Tell(), far + 4);
    file.Close();

    const int descriptor = open(path.c_str(), O_RDONLY);
    char bytes[4] = {};
    EXPECT_EQ(pread(descriptor, bytes, 4, far), 4);
    close(descriptor);
    EXPECT_EQ(std::string(bytes, 4), "wxyz");

    ASSERT_TRUE(file.Open(path, TFileAccess::ReadOnly));
    file.Seek(far - 1);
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
        EXPECT_STREQ(error.what(), std::strerror(code));
    }
}

TEST_F(TFileLayerTest, FailuresAfterTheOpenThrowTheSystemsCode) {
    const fs::path path = MakeFile("file", "content");
    TPlatformFile file;
    ASSERT_TRUE(file.Open(path, TFileAccess::ReadOnly));
    ExpectFileError([&] { file.Write("x", 1); }, EBADF);
    ExpectFileError([&] { file.Seek(-1); }, EINVAL);
    file.Close();
    EXPECT_EQ(Content(path), "content");
}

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

TEST_F(TFileLayerTest, AWriteThatMeetsTheFileSizeLimitFailsAfterTheBytesBelowIt) {
    const fs::path path = MakeFile("file", std::string(100, '.'));
    TPlatformFile file;
    ASSERT_TRUE(file.Open(path, TFileAccess::ReadWrite));
    {
        TFileSizeLimit limit(60);
        ASSERT_TRUE(limit.Set) << std::strerror(errno);
        file.Seek(50);
        ExpectFileError([&] { file.Write(std::string(20, '#').data(), 20); }, EFBIG);
    }
    file.Close();
    EXPECT_EQ(Content(path), std::string(50, '.') + std::string(10, '#') + std::string(40, '.'));
}

bool SomeDescriptorNames(const fs::path& path) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path) {
            return true;
        }
    }
    return false;
}

TEST_F(TFileLayerTest, EncryptClosesTheFileWhenTheSystemRefusesAWrite) {
    std::string plain(3 * 8192 + 5, '\0');
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<char>(i * 13 + 1);
    }
    const fs::path path = fs::canonical(MakeFile("file", plain));
    const TSHA1Digest key{};
    {
        TFileSizeLimit limit(8192 + 100);
        ASSERT_TRUE(limit.Set) << std::strerror(errno);
        ExpectFileError([&] { CryptFile(path, key, TCipherDirection::Encrypt); }, EFBIG);
        EXPECT_FALSE(SomeDescriptorNames(path));
    }
    const std::string after = Content(path);
    ASSERT_EQ(after.size(), plain.size());
    EXPECT_NE(after.substr(0, 8192 + 100), plain.substr(0, 8192 + 100));
    EXPECT_EQ(after.substr(8192 + 100), plain.substr(8192 + 100));
    // The first chunk was written whole and right: decrypting gives it back.
    ASSERT_TRUE(CryptFile(path, key, TCipherDirection::Decrypt));
    EXPECT_EQ(Content(path).substr(0, 8192), plain.substr(0, 8192));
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
    ASSERT_GT(path.string().size(), 1000u);
    TPlatformFile file;
    ASSERT_TRUE(file.Open(path, TFileAccess::ReadWrite));
    char bytes[4];
    EXPECT_EQ(file.Read(bytes, 4), 4);
    file.Close();

    // A path beyond what the system takes (PATH_MAX) is refused by the system, not by a crash.
    std::string tooLong = Dir.string();
    while (tooLong.size() <= 5000) {
        tooLong += "/.";
    }
    EXPECT_FALSE(file.Open(tooLong + "/file", TFileAccess::ReadOnly));
}

}  // namespace
