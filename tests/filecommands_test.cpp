// The file commands against the encrypted layout computed independently with Botan's Twofish and
// OpenSSL's SHA-1, on real files, on things that are not regular files, and through a file that
// fails on purpose part-way.

#include "filecommands.h"
#include "fileerror.h"
#include "layout_reference.h"
#include "testsupport.h"

#include <botan/block_cipher.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A context full of nonzero bytes, so that a wipe shows.
TTwofishContext DirtyContext() {
    TTwofishContext context;
    std::memset(&context, 0xA5, sizeof context);
    return context;
}

// A fresh folder per test, removed with everything in it afterwards.
class TFileCommandsTest : public testing::Test {
  protected:
    // Before the folder goes: an immutable file cannot be removed.
    void TearDown() override {
        for (const auto& path : Immutable) {
            SetImmutable(path, false);
        }
    }

    // FS_IMMUTABLE_FL stops every open for writing, by root too. False where the filesystem or
    // the missing capability does not allow it.
    static bool SetImmutable(const fs::path& path, bool on) {
        const int descriptor = open(path.c_str(), O_RDONLY);
        if (descriptor < 0) {
            return false;
        }
        int flags = 0;
        bool done = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        }
        const int error = errno;
        close(descriptor);
        errno = error;
        return done;
    }

    TTempFolder Dir;
    std::vector<fs::path> Immutable;
};

// --- the layout ---------------------------------------------------------------------------

struct TPassword {
    const char* Name;
    std::string Text;
};

void PrintTo(const TPassword& password, std::ostream* out) {
    *out << password.Name;
}

const TPassword EmptyPassword{"Empty", ""};
// "contraseña" in Windows-1252: the ñ is the single byte F1.
const TPassword EnyePassword{"Enye",
                             "contrase\xF1"
                             "a"};

std::vector<std::size_t> LayoutLengths() {
    std::vector<std::size_t> lengths = {0, 1, 2, 15, 16, 17, 8191, 8192, 8193, 8208, 3 * 8192 + 5};
    std::mt19937 generator(20240611);
    for (int i = 0; i < 4; ++i) {
        lengths.push_back(std::uniform_int_distribution<std::size_t>(1, 6 * 8192)(generator));
    }
    return lengths;
}

class TLayoutTest : public TFileCommandsTest,
                    public testing::WithParamInterface<std::tuple<std::size_t, TPassword>> {};

TEST_P(TLayoutTest, MeetsTheLayoutAndInvertsInEitherOrder) {
    const auto& [length, password] = GetParam();
    const TBytes plain = RandomBytes(length, static_cast<std::uint32_t>(length));
    const TSHA1Digest key = PasswordKey(password.Text);
    const TReferenceLayout reference(key);
    const fs::path path = Dir / "file";
    WriteBytes(path, plain);

    ASSERT_TRUE(CryptFile(path, key, TCipherDirection::Encrypt));
    EXPECT_TRUE(SameBytes(ReadBytes(path), reference.Encrypt(plain))) << "encrypted";
    ASSERT_TRUE(CryptFile(path, key, TCipherDirection::Decrypt));
    EXPECT_TRUE(SameBytes(ReadBytes(path), plain)) << "encrypted, then decrypted";

    ASSERT_TRUE(CryptFile(path, key, TCipherDirection::Decrypt));
    EXPECT_TRUE(SameBytes(ReadBytes(path), reference.Decrypt(plain))) << "decrypted";
    ASSERT_TRUE(CryptFile(path, key, TCipherDirection::Encrypt));
    EXPECT_TRUE(SameBytes(ReadBytes(path), plain)) << "decrypted, then encrypted";
}

INSTANTIATE_TEST_SUITE_P(LengthsAndPasswords, TLayoutTest,
                         testing::Combine(testing::ValuesIn(LayoutLengths()),
                                          testing::Values(EmptyPassword, EnyePassword)),
                         [](const testing::TestParamInfo<TLayoutTest::ParamType>& info) {
                             return "Length" + std::to_string(std::get<0>(info.param)) +
                                    "Password" + std::get<1>(info.param).Name;
                         });

TEST_F(TFileCommandsTest, EqualFirstBlocksEncryptAlike) {
    const TSHA1Digest key = PasswordKey("clave");
    TBytes first = RandomBytes(40, 1), second = RandomBytes(40, 2);
    std::copy(first.begin(), first.begin() + 16, second.begin());
    WriteBytes(Dir / "first", first);
    WriteBytes(Dir / "copy", first);
    WriteBytes(Dir / "second", second);
    for (const char* name : {"first", "copy", "second"}) {
        ASSERT_TRUE(CryptFile(Dir / name, key, TCipherDirection::Encrypt)) << name;
    }
    const TBytes a = ReadBytes(Dir / "first"), b = ReadBytes(Dir / "second");
    EXPECT_EQ(ReadBytes(Dir / "copy"), a);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 16, b.begin()));
    EXPECT_FALSE(std::equal(a.begin() + 16, a.begin() + 32, b.begin() + 16));
}

TEST_F(TFileCommandsTest, ContextIsBurnedAfterACompletedCommand) {
    WriteBytes(Dir / "file", RandomBytes(100, 3));
    TPlatformFile file;
    TTwofishContext context = DirtyContext();
    ASSERT_TRUE(
        CryptFile(file, context, Dir / "file", PasswordKey("x"), TCipherDirection::Encrypt));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(AllZero(&context, sizeof context));
}

// --- what cannot be opened ------------------------------------------------------------------

enum class TTarget { Missing, Folder, Fifo, Socket, Device, ImmutableFile };

struct TOpenCase {
    const char* Name;
    TTarget Target;
    bool Hashable;  // opens read-only
};

void PrintTo(const TOpenCase& row, std::ostream* out) {
    *out << row.Name;
}

class TOpenFailureTest : public TFileCommandsTest, public testing::WithParamInterface<TOpenCase> {
  protected:
    // Makes the thing to open; skips the test where that is impossible here.
    fs::path MakeTarget(TTarget target) {
        const fs::path path = Dir / "target";
        switch (target) {
            case TTarget::Missing:
                return path;
            case TTarget::Folder:
                fs::create_directory(path);
                return path;
            case TTarget::Fifo:
                EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
                return path;
            case TTarget::Socket: {
                Socket = socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                if (path.string().size() >= sizeof address.sun_path) {
                    ADD_FAILURE() << "socket path too long: " << path;
                    return path;
                }
                std::strcpy(address.sun_path, path.c_str());
                EXPECT_EQ(bind(Socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
                    << std::strerror(errno);
                return path;
            }
            case TTarget::Device:
                return "/dev/zero";
            case TTarget::ImmutableFile:
                WriteBytes(path, Content);
                if (!SetImmutable(path, true)) {
                    Skip =
                        std::string("cannot make a file immutable here: ") + std::strerror(errno);
                    return path;
                }
                Immutable.push_back(path);
                return path;
        }
        return path;
    }

    void TearDown() override {
        if (Socket >= 0) {
            close(Socket);
        }
        TFileCommandsTest::TearDown();
    }

    const TBytes Content = RandomBytes(8200, 4);
    int Socket = -1;
    std::string Skip;
};

TEST_P(TOpenFailureTest, TakesTheOpenFailurePathAndTouchesNothing) {
    const TOpenCase& row = GetParam();
    const fs::path path = MakeTarget(row.Target);
    if (!Skip.empty()) {
        GTEST_SKIP() << Skip;
    }
    const auto typeBefore = fs::symlink_status(path).type();

    // An open that blocked (a FIFO without a peer) would hang the test; the alarm ends it.
    alarm(30);
    for (const auto direction : {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
        TPlatformFile file;
        TTwofishContext context = DirtyContext();
        EXPECT_FALSE(CryptFile(file, context, path, PasswordKey("x"), direction));
        EXPECT_FALSE(file.IsOpen());
        EXPECT_TRUE(AllZero(&context, sizeof context));
    }
    TSHA1Digest digest;
    digest.fill(0x77);
    EXPECT_EQ(HashFileContents(path, digest), row.Hashable);
    alarm(0);

    TSHA1Digest untouched;
    untouched.fill(0x77);
    EXPECT_EQ(digest, row.Hashable ? OpenSslSha1(Content.data(), Content.size()) : untouched);
    EXPECT_EQ(fs::symlink_status(path).type(), typeBefore) << "nothing created or replaced";
    if (row.Target == TTarget::ImmutableFile) {
        EXPECT_EQ(ReadBytes(path), Content);
    }
    if (row.Target == TTarget::Folder) {
        EXPECT_TRUE(fs::is_empty(path));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, TOpenFailureTest,
                         testing::Values(TOpenCase{"MissingFile", TTarget::Missing, false},
                                         TOpenCase{"Folder", TTarget::Folder, false},
                                         TOpenCase{"Fifo", TTarget::Fifo, false},
                                         TOpenCase{"Socket", TTarget::Socket, false},
                                         TOpenCase{"DevZero", TTarget::Device, false},
                                         TOpenCase{"ImmutableFile", TTarget::ImmutableFile, true}),
                         [](const testing::TestParamInfo<TOpenCase>& info) {
                             return std::string(info.param.Name);
                         });

// --- failures after the open -----------------------------------------------------------------

enum class TFileStep { Tell, Seek, Read, Write, Close };

// The real file, failing with EIO at one chosen call of one step. A failing write first writes
// half of its bytes, as a write that runs out of room does; a failing close closes all the same,
// as the real one does.
class TFailingFile final : public TFile {
  public:
    struct TWrite {
        std::int64_t Position;
        std::int32_t Count;
        bool operator==(const TWrite&) const = default;
    };

    TFailingFile(TFileStep step, int call) : FailStep(step), FailCall(call) {}

    bool Open(const std::string& path, TFileAccess access) override {
        return Inner.Open(path, access);
    }
    std::int64_t Tell() override {
        Step(TFileStep::Tell);
        return Inner.Tell();
    }
    void Seek(std::int64_t position) override {
        Step(TFileStep::Seek);
        Inner.Seek(position);
    }
    std::int32_t Read(void* buffer, std::int32_t count) override {
        Step(TFileStep::Read);
        return Inner.Read(buffer, count);
    }
    void Write(const void* buffer, std::int32_t count) override {
        const std::int64_t position = Inner.Tell();
        if (Fails(TFileStep::Write)) {
            Inner.Write(buffer, count / 2);
            throw TFileError::FromCode(EIO);
        }
        Inner.Write(buffer, count);
        Writes.push_back({position, count});
    }
    void Close() override {
        const bool fails = Fails(TFileStep::Close);
        Inner.Close();
        if (fails) {
            throw TFileError::FromCode(EIO);
        }
    }
    void CloseQuietly() noexcept override { Inner.CloseQuietly(); }

    TPlatformFile Inner;
    std::vector<TWrite> Writes;  // every completed write

  private:
    bool Fails(TFileStep step) {
        return ++Calls[static_cast<int>(step)] == FailCall && step == FailStep;
    }
    void Step(TFileStep step) {
        if (Fails(step)) {
            throw TFileError::FromCode(EIO);
        }
    }

    TFileStep FailStep;
    int FailCall;
    int Calls[5] = {};
};

struct TMidwayCase {
    const char* Name;
    TCipherDirection Direction;
    TFileStep Step;
    int Call;
    std::int64_t TransformedBytes;  // the file's prefix that is transformed afterwards
    int CompletedWrites;
};

void PrintTo(const TMidwayCase& row, std::ostream* out) {
    *out << row.Name;
}

// Four full chunks and one of 100 bytes: five passes of tell, read, seek and write.
constexpr std::size_t MidwayLength = 4 * 8192 + 100;

class TMidwayFailureTest : public TFileCommandsTest,
                           public testing::WithParamInterface<TMidwayCase> {};

TEST_P(TMidwayFailureTest, ClosesBurnsAndLeavesTheRestUnchanged) {
    const TMidwayCase& row = GetParam();
    const TBytes plain = RandomBytes(MidwayLength, 5);
    const TSHA1Digest key = PasswordKey("clave");
    const TReferenceLayout reference(key);
    const fs::path path = Dir / "file";
    WriteBytes(path, plain);

    TFailingFile file(row.Step, row.Call);
    TTwofishContext context = DirtyContext();
    try {
        CryptFile(file, context, path, key, row.Direction);
        FAIL() << "no failure came out";
    } catch (const TFileError& error) {
        EXPECT_EQ(error.Code, EIO);
        EXPECT_STREQ(error.what(), std::strerror(EIO));
    }
    EXPECT_FALSE(file.Inner.IsOpen());
    EXPECT_TRUE(AllZero(&context, sizeof context));

    std::vector<TFailingFile::TWrite> writes;
    for (int i = 0; i < row.CompletedWrites; ++i) {
        const std::int64_t position = i * 8192;
        writes.push_back({position, static_cast<std::int32_t>(
                                        std::min<std::int64_t>(8192, MidwayLength - position))});
    }
    EXPECT_EQ(file.Writes, writes);

    const TBytes transformed = row.Direction == TCipherDirection::Encrypt
                                   ? reference.Encrypt(plain)
                                   : reference.Decrypt(plain);
    TBytes expected(transformed.begin(), transformed.begin() + row.TransformedBytes);
    expected.insert(expected.end(), plain.begin() + row.TransformedBytes, plain.end());
    EXPECT_TRUE(SameBytes(ReadBytes(path), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TMidwayFailureTest,
    testing::Values(
        TMidwayCase{"FirstTell", TCipherDirection::Encrypt, TFileStep::Tell, 1, 0, 0},
        TMidwayCase{"FourthTell", TCipherDirection::Encrypt, TFileStep::Tell, 4, 3 * 8192, 3},
        TMidwayCase{"ThirdRead", TCipherDirection::Encrypt, TFileStep::Read, 3, 2 * 8192, 2},
        TMidwayCase{"ThirdReadDecrypting", TCipherDirection::Decrypt, TFileStep::Read, 3, 2 * 8192,
                    2},
        TMidwayCase{"SecondSeek", TCipherDirection::Encrypt, TFileStep::Seek, 2, 8192, 1},
        TMidwayCase{"FourthWrite", TCipherDirection::Encrypt, TFileStep::Write, 4, 3 * 8192 + 4096,
                    3},
        TMidwayCase{"LastWrite", TCipherDirection::Decrypt, TFileStep::Write, 5, 4 * 8192 + 50, 4},
        TMidwayCase{"Close", TCipherDirection::Encrypt, TFileStep::Close, 1, MidwayLength, 5}),
    [](const testing::TestParamInfo<TMidwayCase>& info) { return std::string(info.param.Name); });

TEST_F(TFileCommandsTest, HashingClosesTheFileWhenAReadOrTheCloseFails) {
    const TBytes content = RandomBytes(3 * 8192, 6);
    WriteBytes(Dir / "file", content);
    for (const auto& [step, call] : {std::pair{TFileStep::Read, 2}, {TFileStep::Close, 1}}) {
        TFailingFile file(step, call);
        TSHA1Digest digest;
        digest.fill(0x77);
        EXPECT_THROW(HashFileContents(file, Dir / "file", digest), TFileError);
        EXPECT_FALSE(file.Inner.IsOpen());
        TSHA1Digest untouched;
        untouched.fill(0x77);
        EXPECT_EQ(digest, untouched);
    }
    EXPECT_EQ(ReadBytes(Dir / "file"), content);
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

// The real file, refused by the system part-way: the file-size limit stops the write of the
// second chunk.
TEST_F(TFileCommandsTest, EncryptClosesTheFileWhenTheSystemRefusesAWrite) {
    TBytes plain(3 * 8192 + 5);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    WriteBytes(Dir / "file", plain);
    const fs::path path = fs::canonical(Dir / "file");
    const TSHA1Digest key{};
    {
        TFileSizeLimit limit(8192 + 100);
        ASSERT_TRUE(limit.Set) << std::strerror(errno);
        ExpectFileError([&] { CryptFile(path, key, TCipherDirection::Encrypt); }, EFBIG);
        EXPECT_FALSE(SomeDescriptorNames(path));
    }
    constexpr std::size_t Limit = 8192 + 100;
    const TBytes after = ReadBytes(path);
    ASSERT_EQ(after.size(), plain.size());
    EXPECT_NE(TBytes(after.begin(), after.begin() + Limit),
              TBytes(plain.begin(), plain.begin() + Limit));
    EXPECT_EQ(TBytes(after.begin() + Limit, after.end()),
              TBytes(plain.begin() + Limit, plain.end()));
    // The first chunk was written whole and right: decrypting gives it back.
    ASSERT_TRUE(CryptFile(path, key, TCipherDirection::Decrypt));
    const TBytes back = ReadBytes(path);
    ASSERT_GE(back.size(), 8192u);
    EXPECT_EQ(TBytes(back.begin(), back.begin() + 8192),
              TBytes(plain.begin(), plain.begin() + 8192));
}

// --- the hash command ---------------------------------------------------------------------------

TEST_F(TFileCommandsTest, HashTextOfKnownContents) {
    const struct {
        std::string Content;
        const char* Hex;
    } rows[] = {{"", "0xDA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
                {"abc", "0xA9993E364706816ABA3E25717850C26C9CD0D89D"}};
    for (const auto& row : rows) {
        WriteBytes(Dir / "file", TBytes(row.Content.begin(), row.Content.end()));
        TSHA1Digest digest;
        ASSERT_TRUE(HashFileContents(Dir / "file", digest)) << row.Content;
        EXPECT_EQ(DigestHexText(digest), row.Hex);
    }
}

TEST_F(TFileCommandsTest, HashOfChunkBoundaryLengthsMatchesOpenSsl) {
    for (const std::size_t length : {8191u, 8192u, 8193u, 2 * 8192u, 5 * 8192u + 77}) {
        const TBytes content = RandomBytes(length, static_cast<std::uint32_t>(length));
        WriteBytes(Dir / "file", content);
        TSHA1Digest digest;
        ASSERT_TRUE(HashFileContents(Dir / "file", digest)) << length;
        EXPECT_EQ(digest, OpenSslSha1(content.data(), content.size())) << length;
    }
}

TEST_F(TFileCommandsTest, HashesAFileWithoutWritePermission) {
    // Root opens such a file for writing regardless: the immutable file among the open
    // failures is the case that stops root too.
    const TBytes content = RandomBytes(9000, 7);
    WriteBytes(Dir / "file", content);
    fs::permissions(Dir / "file",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    TSHA1Digest digest;
    ASSERT_TRUE(HashFileContents(Dir / "file", digest));
    EXPECT_EQ(digest, OpenSslSha1(content.data(), content.size()));
}

TEST(DigestHexTextTest, EveryDigitInCapitals) {
    TSHA1Digest digest;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        digest[i] = static_cast<std::uint8_t>(0x01 + 0x22 * i);
    }
    EXPECT_EQ(DigestHexText(digest), "0x0123456789ABCDEF1133557799BBDDFF21436587");
}

// --- beyond 2 GiB -------------------------------------------------------------------------

TEST_F(TFileCommandsTest, FileBeyondTwoGiBIsProcessedWhole) {
    constexpr std::int64_t Boundary = std::int64_t{1} << 31;
    constexpr std::int64_t Length = Boundary + 8192 + 21;  // tail of 5 bytes
    struct statvfs space;
    ASSERT_EQ(statvfs(Dir.Path().c_str(), &space), 0);
    // Encryption fills the holes of the sparse file.
    if (static_cast<std::int64_t>(space.f_bavail) * space.f_frsize < Length + (512 << 20)) {
        GTEST_SKIP() << "less than 2.5 GiB free in " << Dir.Path();
    }

    // Random bytes at the start, around 2^31 and at the end; holes of zeros between.
    const fs::path path = Dir / "large";
    struct TRegion {
        std::int64_t Start;
        TBytes Plain;
    };
    std::vector<TRegion> regions = {{0, RandomBytes(65536, 8)},
                                    {Boundary - 32768, RandomBytes(32768 + 4096, 9)},
                                    {Length / 16 * 16 - 2048, {}}};
    regions.back().Plain = RandomBytes(static_cast<std::size_t>(Length - regions.back().Start), 10);
    {
        const int descriptor = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(ftruncate(descriptor, Length), 0);
        for (const auto& region : regions) {
            ASSERT_EQ(pwrite(descriptor, region.Plain.data(), region.Plain.size(), region.Start),
                      static_cast<ssize_t>(region.Plain.size()));
        }
        close(descriptor);
    }
    const TSHA1Digest plainDigest = OpenSslSha1OfFile(path);
    TSHA1Digest digest;
    ASSERT_TRUE(HashFileContents(path, digest));
    EXPECT_EQ(digest, plainDigest) << "hashing over 2 GiB";

    const TSHA1Digest key = PasswordKey("grande");
    const TReferenceLayout reference(key);
    ASSERT_TRUE(CryptFile(path, key, TCipherDirection::Encrypt));
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(path)), Length);

    // In each region, encrypted block i = E(plain block i XOR encrypted block i-1), read from
    // the file itself; block 0 chains to Z; the tail keeps byte 0 and XORs bytes 1 to 4 with Z.
    const int descriptor = open(path.c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    for (const auto& region : regions) {
        TBytes encrypted(region.Plain.size() + 16);
        const std::int64_t readStart = std::max<std::int64_t>(region.Start - 16, 0);
        const ssize_t got = pread(descriptor, encrypted.data(), encrypted.size(), readStart);
        ASSERT_GT(got, 0);
        encrypted.resize(static_cast<std::size_t>(got));
        const std::int64_t regionEnd =
            region.Start + static_cast<std::int64_t>(region.Plain.size());
        const std::int64_t wholeEnd = std::min(regionEnd, Length / 16 * 16);
        for (std::int64_t at = region.Start; at < wholeEnd; at += 16) {
            TBlock previous = reference.Z, block, actual;
            if (at > 0) {
                std::copy_n(encrypted.begin() + (at - 16 - readStart), 16, previous.begin());
            }
            for (int j = 0; j < 16; ++j) {
                block[j] = region.Plain[at - region.Start + j] ^ previous[j];
            }
            std::copy_n(encrypted.begin() + (at - readStart), 16, actual.begin());
            ASSERT_EQ(actual, reference.E(block)) << "block at " << at;
        }
        if (regionEnd == Length) {
            const std::int64_t tail = Length / 16 * 16;
            for (std::int64_t at = tail; at < Length; ++at) {
                const std::uint8_t plainByte = region.Plain[at - region.Start];
                const std::uint8_t pad = at == tail ? 0 : reference.Z[at - tail];
                EXPECT_EQ(encrypted[at - readStart], plainByte ^ pad) << "tail byte at " << at;
            }
        }
    }
    close(descriptor);

    ASSERT_TRUE(CryptFile(path, key, TCipherDirection::Decrypt));
    ASSERT_TRUE(HashFileContents(path, digest));
    EXPECT_EQ(digest, plainDigest) << "decryption restores the file";
    fs::remove(path);
}

}  // namespace
