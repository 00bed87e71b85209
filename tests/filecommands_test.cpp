// The file commands against the encrypted layout computed independently with Botan's Twofish and
// OpenSSL's SHA-1, on real files, on things that are not regular files, and through a file that
// fails on purpose part-way, after which the rewrite gives the original back.

#include "filecommands.h"
#include "fileerror.h"
#include "layout_reference.h"
#include "rewrite.h"
#include "slow_files.h"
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
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed with everything in it afterwards.
class TFileCommandsTest : public testing::Test {
  protected:
    // Before the folder goes: an immutable file cannot be removed.
    void TearDown() override {
        // Dir is a member, so it outlives TearDown: the paths still exist while their flags are
        // cleared, and the folder goes only when the fixture object is destroyed.
        for (const auto& path : Immutable) {
            SetImmutable(path, false);
        }
    }

    // FS_IMMUTABLE_FL stops every open for writing, by root too. False where the filesystem or
    // the missing capability does not allow it.
    static bool SetImmutable(const fs::path& path, bool on) {
        // Read-only is enough for the flag ioctls and is the one access an immutable file still
        // grants, so the same function can clear the flag it set.
        const int descriptor = open(path.c_str(), O_RDONLY);
        if (descriptor < 0) {
            return false;
        }
        int flags = 0;
        bool done = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            // The flags are read first and one bit is changed, because FS_IOC_SETFLAGS replaces
            // the whole set: writing FS_IMMUTABLE_FL alone would drop the others the file has.
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        }
        // A successful or failing close may change errno, and MakeTarget builds its skip message
        // from errno after this returns, so the value left by the ioctl is kept across the close.
        const int error = errno;
        close(descriptor);
        errno = error;
        return done;
    }

    // The rewrite with its records in the test's folder.
    TRewriteOptions Options() const {
        // The folder is named here but not created, which is why NoRecords also accepts that it
        // does not exist.
        TRewriteOptions options;
        options.RecordFolder = (Dir / "records").string();
        return options;
    }
    // Keeps the outcome and drops the error text, for tests that need no custom file system. Files
    // stays at its default here, so the calls work on the real files.
    TRewriteOutcome Crypt(const fs::path& path, const TSHA1Digest& key,
                          TCipherDirection direction) const {
        return RewriteFile(path, key, direction, Options()).Outcome;
    }
    // True before the first rewrite, when there is no folder yet, and after one that took its
    // record away. A record left behind by a rewrite makes it false.
    bool NoRecords() const { return !fs::exists(Dir / "records") || fs::is_empty(Dir / "records"); }

    TTempFolder Dir;
    // Paths whose flag was really set. MakeTarget adds a path after SetImmutable succeeds, and
    // TearDown clears the flag on all of them.
    std::vector<fs::path> Immutable;
};

// --- the layout ---------------------------------------------------------------------------

struct TPassword {
    // Becomes part of the test name, so it may hold letters and digits but no spaces or
    // punctuation, which googletest rejects.
    const char* Name;
    // The raw bytes handed to PasswordKey, in whatever encoding the literal spells out; they need
    // not be valid UTF-8.
    std::string Text;
};

// googletest finds this by argument-dependent lookup and prints the name in place of a dump of the
// object, so the byte F1 never reaches the log.
void PrintTo(const TPassword& password, std::ostream* out) {
    *out << password.Name;
}

// The literal of the password after this one is in two parts because a hex escape takes all the
// hex digits that follow it: written in one piece, \xF1a would be read as a single, too large,
// character.
const TPassword EmptyPassword{"Empty", ""};
// "contraseña" in Windows-1252: the ñ is the single byte F1.
const TPassword EnyePassword{"Enye",
                             "contrase\xF1"
                             "a"};

// Lengths on both sides of the 16-byte block and of 8192 bytes, then a few drawn ones. 8208 is
// 8192 plus one whole block, and 3 * 8192 + 5 ends in a tail of 5 bytes. The seed is constant
// because the lengths go into the test names, which have to be the same when tests are listed and
// when they are run.
std::vector<std::size_t> LayoutLengths() {
    std::vector<std::size_t> lengths = {0, 1, 2, 15, 16, 17, 8191, 8192, 8193, 8208, 3 * 8192 + 5};
    std::mt19937 generator(20240611);
    for (int i = 0; i < 4; ++i) {
        // Draws from 1 to 49152. A draw equal to a listed length, or to another draw, would give
        // two tests the same name, which googletest refuses; check for that when changing the seed
        // or the list.
        lengths.push_back(std::uniform_int_distribution<std::size_t>(1, 6 * 8192)(generator));
    }
    return lengths;
}

// The parameter is a length and a password. Combine pairs the 15 lengths with the 2 passwords,
// which makes 30 tests.
class TLayoutTest : public TFileCommandsTest,
                    public testing::WithParamInterface<std::tuple<std::size_t, TPassword>> {};

// One file goes through four rewrites in place: encrypt, decrypt, decrypt, encrypt. Comparing with
// the reference after the first and the third matters, because a mistake made alike in both
// directions would still bring the plain bytes back.
TEST_P(TLayoutTest, MeetsTheLayoutAndInvertsInEitherOrder) {
    const auto& [length, password] = GetParam();
    // Seeding with the length gives the same content on every run, and different content for
    // different lengths.
    const TBytes plain = RandomBytes(length, static_cast<std::uint32_t>(length));
    const TSHA1Digest key = PasswordKey(password.Text);
    const TReferenceLayout reference(key);
    const fs::path path = Dir / "file";
    WriteBytes(path, plain);

    constexpr auto Completed = TRewriteOutcome::Completed;
    // Each rewrite starts from the bytes the one before it left, so a failed one ends the test
    // here: the comparisons after it would say nothing.
    ASSERT_EQ(Crypt(path, key, TCipherDirection::Encrypt), Completed);
    EXPECT_TRUE(SameBytes(ReadBytes(path), reference.Encrypt(plain))) << "encrypted";
    ASSERT_EQ(Crypt(path, key, TCipherDirection::Decrypt), Completed);
    EXPECT_TRUE(SameBytes(ReadBytes(path), plain)) << "encrypted, then decrypted";

    // The file holds the plain bytes again at this point, so this decrypts data that was never
    // encrypted. Any content of any length is valid input in either direction.
    ASSERT_EQ(Crypt(path, key, TCipherDirection::Decrypt), Completed);
    EXPECT_TRUE(SameBytes(ReadBytes(path), reference.Decrypt(plain))) << "decrypted";
    ASSERT_EQ(Crypt(path, key, TCipherDirection::Encrypt), Completed);
    EXPECT_TRUE(SameBytes(ReadBytes(path), plain)) << "decrypted, then encrypted";
    EXPECT_TRUE(NoRecords());
}

INSTANTIATE_TEST_SUITE_P(LengthsAndPasswords, TLayoutTest,
                         testing::Combine(testing::ValuesIn(LayoutLengths()),
                                          testing::Values(EmptyPassword, EnyePassword)),
                         [](const testing::TestParamInfo<TLayoutTest::ParamType>& info) {
                             // Gives names such as Length8192PasswordEnye, which can be picked out
                             // with a test filter.
                             return "Length" + std::to_string(std::get<0>(info.param)) +
                                    "Password" + std::get<1>(info.param).Name;
                         });

// The layout stores nothing random per file: under one key, equal content gives equal encrypted
// files, and files that share their first 16 bytes share their first encrypted block. The test
// pins this down, so adding a per-file value to the format would fail here.
TEST_F(TFileCommandsTest, EqualFirstBlocksEncryptAlike) {
    const TSHA1Digest key = PasswordKey("clave");
    TBytes first = RandomBytes(40, 1), second = RandomBytes(40, 2);
    // Makes the first block common to both files; bytes 16 to 39 stay as the two seeds produced
    // them.
    std::copy(first.begin(), first.begin() + 16, second.begin());
    WriteBytes(Dir / "first", first);
    WriteBytes(Dir / "copy", first);
    WriteBytes(Dir / "second", second);
    for (const char* name : {"first", "copy", "second"}) {
        ASSERT_EQ(Crypt(Dir / name, key, TCipherDirection::Encrypt), TRewriteOutcome::Completed)
            << name;
    }
    const TBytes a = ReadBytes(Dir / "first"), b = ReadBytes(Dir / "second");
    EXPECT_EQ(ReadBytes(Dir / "copy"), a);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 16, b.begin()));
    // Both second blocks are chained to the same encrypted first block, so what enters the cipher
    // differs exactly where the plain blocks differ, and a block cipher maps different blocks to
    // different results.
    EXPECT_FALSE(std::equal(a.begin() + 16, a.begin() + 32, b.begin() + 16));
}

// --- what cannot be opened ------------------------------------------------------------------

enum class TTarget { Missing, Folder, Fifo, Socket, Device, ImmutableFile, ReadOnlyFile };

// One kind of thing to open. Every row expects a rewrite in either direction to end in NotOpened;
// Hashable tells the rows where hashing must still succeed, the two regular files that refuse
// writing. The FIFO and /dev/zero count as not hashable although the system can open them for
// reading.
struct TOpenCase {
    const char* Name;
    TTarget Target;
    bool Hashable;  // opens read-only
};

void PrintTo(const TOpenCase& row, std::ostream* out) {
    *out << row.Name;
}

// MakeTarget leaves its side effects in the members: Socket and Immutable for TearDown to undo,
// and Skip for the test body to act on.
class TOpenFailureTest : public TFileCommandsTest, public testing::WithParamInterface<TOpenCase> {
  protected:
    // Makes the thing to open; skips the test where that is impossible here.
    fs::path MakeTarget(TTarget target) {
        // The same path serves all the kinds but the device. For Missing nothing is made, so the
        // test can also see that no file appears there.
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
                // Kept in the member before anything else can go wrong, so TearDown closes it even
                // when the path is too long or the bind fails.
                Socket = socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                // The comparison leaves room for the terminating zero that strcpy writes: with the
                // 108 bytes sun_path has on Linux, a path of 107 characters fits and one of 108
                // does not.
                if (path.string().size() >= sizeof address.sun_path) {
                    ADD_FAILURE() << "socket path too long: " << path;
                    return path;
                }
                std::strcpy(address.sun_path, path.c_str());
                // Binding is what creates the socket's entry in the folder; without it the path
                // would be missing and the row would test the same as Missing.
                EXPECT_EQ(bind(Socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
                    << std::strerror(errno);
                return path;
            }
            case TTarget::Device:
                // The one target outside the test's folder. It has no end, so a hash that agreed
                // to read it would never finish and the alarm would stop the run.
                return "/dev/zero";
            case TTarget::ReadOnlyFile:
                // Writable by nobody: the owner's word that it is not to be changed, kept for
                // root too.
                WriteBytes(path, Content);
                // The mode changes after the content is written, since an ordinary owner could not
                // open the file for writing afterwards.
                fs::permissions(
                    path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
                return path;
            case TTarget::ImmutableFile:
                WriteBytes(path, Content);
                if (!SetImmutable(path, true)) {
                    // errno is still that of the failed step, as SetImmutable preserves it. The
                    // path is not added to Immutable, because there is no flag to clear.
                    Skip =
                        std::string("cannot make a file immutable here: ") + std::strerror(errno);
                    return path;
                }
                Immutable.push_back(path);
                return path;
        }
        return path;
    }

    // Overriding hides the base version, so it has to be called by name, or an immutable target
    // would stay in the folder and stop its removal.
    void TearDown() override {
        if (Socket >= 0) {
            close(Socket);
        }
        TFileCommandsTest::TearDown();
    }

    // 8200 bytes are 512 whole blocks of 16 and 8 bytes more. The same member is written to the
    // file, hashed for the expected digest and compared with the file at the end.
    const TBytes Content = RandomBytes(8200, 4);
    int Socket = -1;
    // Why the target cannot be made here, or empty. GTEST_SKIP returns from the function it stands
    // in without a value, so it cannot be used in MakeTarget, which returns a path; the test body
    // skips on its behalf.
    std::string Skip;
};

// Runs both rewrite directions and then the hash on one target, and checks that the path still is
// what it was before.
TEST_P(TOpenFailureTest, TakesTheOpenFailurePathAndTouchesNothing) {
    const TOpenCase& row = GetParam();
    const fs::path path = MakeTarget(row.Target);
    if (!Skip.empty()) {
        GTEST_SKIP() << Skip;
    }
    // symlink_status looks without opening, so it does not block on the FIFO, and for a missing
    // path it answers not_found instead of throwing. The comparison at the end therefore covers
    // the Missing row too.
    const auto typeBefore = fs::symlink_status(path).type();

    // An open that blocked (a FIFO without a peer) would hang the test; the alarm ends it.
    alarm(30);
    for (const auto direction : {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
        EXPECT_EQ(Crypt(path, PasswordKey("x"), direction), TRewriteOutcome::NotOpened);
    }
    EXPECT_TRUE(NoRecords());
    TSHA1Digest digest;
    // A recognisable filling: if the hash fails it must leave these bytes as they are, and a
    // digest cleared or half written would differ from them.
    digest.fill(0x77);
    EXPECT_EQ(HashFileContents(path, digest), row.Hashable);
    // Cancels the pending alarm. Left running, it would end the whole process during some later
    // test.
    alarm(0);

    TSHA1Digest untouched;
    untouched.fill(0x77);
    EXPECT_EQ(digest, row.Hashable ? OpenSslSha1(Content.data(), Content.size()) : untouched);
    EXPECT_EQ(fs::symlink_status(path).type(), typeBefore) << "nothing created or replaced";
    if (row.Target == TTarget::ImmutableFile || row.Target == TTarget::ReadOnlyFile) {
        EXPECT_EQ(ReadBytes(path), Content);
    }
    if (row.Target == TTarget::Folder) {
        // A folder keeps its type whatever is put in it, so the type check alone would not show a
        // file created inside.
        EXPECT_TRUE(fs::is_empty(path));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, TOpenFailureTest,
                         testing::Values(TOpenCase{"MissingFile", TTarget::Missing, false},
                                         TOpenCase{"Folder", TTarget::Folder, false},
                                         TOpenCase{"Fifo", TTarget::Fifo, false},
                                         TOpenCase{"Socket", TTarget::Socket, false},
                                         TOpenCase{"DevZero", TTarget::Device, false},
                                         TOpenCase{"ImmutableFile", TTarget::ImmutableFile, true},
                                         TOpenCase{"ReadOnlyFile", TTarget::ReadOnlyFile, true}),
                         [](const testing::TestParamInfo<TOpenCase>& info) {
                             return std::string(info.param.Name);
                         });

// --- failures after the open -----------------------------------------------------------------

enum class TFileStep { Seek, Read, Write, Flush, Close, Length, Count };

// Which calls fail: those of one step on the file itself or on its record, the call-th one, or
// every one from the call-th on. Shared by every file object the file system below makes, whose
// threads count through it.
class TFailPlan {
  public:
    TFailPlan(bool onRecord, TFileStep step, int call, bool fromThenOn)
        : OnRecord(onRecord), Step(step), Call(call), FromThenOn(fromThenOn) {}

    bool Fails(const std::string& path, TFileStep step) {
        // A record is written under a temporary name first (".rewrite.new").
        const bool record = path.find(".rewrite") != std::string::npos;
        std::lock_guard lock(Lock);
        if (record != OnRecord) {
            return false;
        }
        const int call = ++Calls[static_cast<int>(step)];
        return step == Step && (FromThenOn ? call >= Call : call == Call);
    }

  private:
    const bool OnRecord;
    const TFileStep Step;
    const int Call;
    const bool FromThenOn;
    std::mutex Lock;
    int Calls[static_cast<int>(TFileStep::Count)] = {};
};

// The real file, failing with EIO where the plan says. A failing write first writes half of its
// bytes, as a write that runs out of room does; a failing close closes all the same, as the real
// one does.
class TFailingFile final : public TFile {
  public:
    explicit TFailingFile(TFailPlan& plan) : Plan(plan) {}

    bool Open(const std::string& path, TFileAccess access) override {
        Path = path;
        return Inner.Open(path, access);
    }
    bool OpenOwn(const std::string& path, TFileAccess access, std::string& refusal) override {
        Path = path;
        return Inner.OpenOwn(path, access, refusal);
    }
    void CreateNew(const std::string& path) {
        Path = path;
        Inner.CreateNew(path);
    }
    std::int64_t Tell() override { return Inner.Tell(); }
    void Seek(std::int64_t position) override {
        Step(TFileStep::Seek);
        Inner.Seek(position);
    }
    std::int32_t Read(void* buffer, std::int32_t count) override {
        Step(TFileStep::Read);
        return Inner.Read(buffer, count);
    }
    void Write(const void* buffer, std::int32_t count) override {
        if (Plan.Fails(Path, TFileStep::Write)) {
            Inner.Write(buffer, count / 2);
            throw TFileError::FromCode(EIO);
        }
        Inner.Write(buffer, count);
    }
    void Close() override {
        const bool fails = Plan.Fails(Path, TFileStep::Close);
        Inner.Close();
        if (fails) {
            throw TFileError::FromCode(EIO);
        }
    }
    void CloseQuietly() noexcept override { Inner.CloseQuietly(); }
    void Flush() override {
        Step(TFileStep::Flush);
        Inner.Flush();
    }
    std::int64_t Length() override {
        Step(TFileStep::Length);
        return Inner.Length();
    }
    TFileIdentity Identity() override { return Inner.Identity(); }
    std::uint64_t Birth() override { return Inner.Birth(); }
    bool TryLock() override { return Inner.TryLock(); }
    bool TryLockShared() override { return Inner.TryLockShared(); }

  private:
    void Step(TFileStep step) {
        if (Plan.Fails(Path, step)) {
            throw TFileError::FromCode(EIO);
        }
    }

    // Held by reference and shared with the other files, so the plan must outlive them all; the
    // tests declare it before the file system.
    TFailPlan& Plan;
    TPlatformFile Inner;
    std::string Path;
};

// Makes both opened and newly created files failing ones on a single plan, so that files and
// records are covered and their calls are counted across objects. What is not overridden goes on
// to the base class.
class TFailingFileSystem final : public TPassThroughFileSystem {
  public:
    explicit TFailingFileSystem(TFailPlan& plan) : Plan(plan) {}

    std::unique_ptr<TFile> NewFile() override { return std::make_unique<TFailingFile>(Plan); }
    std::unique_ptr<TFile> CreateNew(const std::string& path) override {
        // Built as the concrete type because CreateNew is not reachable through TFile. If it
        // throws, the unique_ptr frees the object on the way out.
        auto file = std::make_unique<TFailingFile>(Plan);
        file->CreateNew(path);
        return file;
    }

  private:
    TFailPlan& Plan;
};

// Descriptors of this process open on anything in folder.
int DescriptorsUnder(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // Descriptors may close between the listing and the look, and an entry that can no longer
        // be read is skipped instead of throwing.
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        // The slash keeps a neighbour with a longer name out: for /tmp/a, a file in /tmp/ab does
        // not count.
        if (!error && target.string().starts_with(folder.string() + "/")) {
            ++count;
        }
    }
    return count;
}

// Four full windows of 8 KiB and one of 100 bytes.
constexpr std::size_t MidwayLength = 4 * 8192 + 100;
// 16 sectors of 512 bytes make the 8 KiB window, so the 32868 bytes of MidwayLength take five
// windows and the call numbers in the table below can be read as window numbers.
constexpr std::int32_t MidwayWindowSectors = 16;

// One planned failure and the outcome it must lead to. In the table, a failure while the record's
// header is written or flushed gives NoRecord, and a later one gives FailedUndone; the file keeps
// its content in both cases.
struct TMidwayCase {
    const char* Name;
    TCipherDirection Direction;
    bool OnRecord;
    TFileStep Step;
    // Which call of Step fails, from 1, counted among the calls on the record or on the file
    // itself as OnRecord says.
    int Call;
    TRewriteOutcome Outcome;
    std::size_t Length = MidwayLength;
};

void PrintTo(const TMidwayCase& row, std::ostream* out) {
    *out << row.Name;
}

class TMidwayFailureTest : public TFileCommandsTest,
                           public testing::WithParamInterface<TMidwayCase> {};

// Makes one call fail and checks four things: the outcome, the system's own message, the file back
// to its first bytes, and neither a record nor an open descriptor left behind.
TEST_P(TMidwayFailureTest, UndoesClosesAndReportsTheSystemsError) {
    const TMidwayCase& row = GetParam();
    const TBytes plain = RandomBytes(row.Length, 5);
    const fs::path path = Dir / "file";
    WriteBytes(path, plain);

    // The last argument makes a single call fail, so the undo that follows can seek, read and
    // write normally.
    TFailPlan plan(row.OnRecord, row.Step, row.Call, false);
    TFailingFileSystem files(plan);
    TRewriteOptions options = Options();
    options.Files = &files;
    options.WindowSectors = MidwayWindowSectors;
    const TRewriteResult result = RewriteFile(path, PasswordKey("clave"), row.Direction, options);
    EXPECT_EQ(result.Outcome, row.Outcome);
    // The message must be that of the planned failure and not of anything met later, while undoing
    // or closing.
    EXPECT_EQ(result.Error, std::strerror(EIO));
    EXPECT_TRUE(SameBytes(ReadBytes(path), plain));
    EXPECT_TRUE(NoRecords());
    EXPECT_EQ(DescriptorsUnder(Dir.Path()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TMidwayFailureTest,
    testing::Values(
        TMidwayCase{"FirstLength", TCipherDirection::Decrypt, false, TFileStep::Length, 1,
                    TRewriteOutcome::FailedUndone},
        TMidwayCase{"FirstSeek", TCipherDirection::Encrypt, false, TFileStep::Seek, 1,
                    TRewriteOutcome::FailedUndone},
        TMidwayCase{"FifthSeek", TCipherDirection::Encrypt, false, TFileStep::Seek, 5,
                    TRewriteOutcome::FailedUndone},
        TMidwayCase{"ThirdRead", TCipherDirection::Encrypt, false, TFileStep::Read, 3,
                    TRewriteOutcome::FailedUndone},
        TMidwayCase{"ThirdReadDecrypting", TCipherDirection::Decrypt, false, TFileStep::Read, 3,
                    TRewriteOutcome::FailedUndone},
        TMidwayCase{"FourthWrite", TCipherDirection::Encrypt, false, TFileStep::Write, 4,
                    TRewriteOutcome::FailedUndone},
        // Half of the last window's 100 bytes: a sector torn inside, and inside the tail.
        TMidwayCase{"LastWriteDecrypting", TCipherDirection::Decrypt, false, TFileStep::Write, 5,
                    TRewriteOutcome::FailedUndone},
        TMidwayCase{"Flush", TCipherDirection::Encrypt, false, TFileStep::Flush, 1,
                    TRewriteOutcome::FailedUndone},
        TMidwayCase{"Close", TCipherDirection::Encrypt, false, TFileStep::Close, 1,
                    TRewriteOutcome::FailedUndone},
        TMidwayCase{"RecordHeaderWrite", TCipherDirection::Encrypt, true, TFileStep::Write, 1,
                    TRewriteOutcome::NoRecord},
        TMidwayCase{"RecordHeaderFlush", TCipherDirection::Decrypt, true, TFileStep::Flush, 1,
                    TRewriteOutcome::NoRecord},
        TMidwayCase{"ThirdRecordBlockWrite", TCipherDirection::Encrypt, true, TFileStep::Write, 4,
                    TRewriteOutcome::FailedUndone}),
    [](const testing::TestParamInfo<TMidwayCase>& info) { return std::string(info.param.Name); });

// Once the file's data are on the disk the work is done: the record's close, which comes after
// its name is gone, fails and changes nothing.
TEST_F(TFileCommandsTest, ARecordsCloseThatFailsAfterTheFinalFlushLeavesTheWorkDone) {
    const TBytes plain = RandomBytes(MidwayLength, 5);
    const fs::path path = Dir / "file";
    WriteBytes(path, plain);
    TFailPlan plan(true, TFileStep::Close, 1, true);
    TFailingFileSystem files(plan);
    TRewriteOptions options = Options();
    options.Files = &files;
    options.WindowSectors = MidwayWindowSectors;
    const TSHA1Digest key = PasswordKey("clave");
    const TRewriteResult result = RewriteFile(path, key, TCipherDirection::Decrypt, options);
    EXPECT_EQ(result.Outcome, TRewriteOutcome::Completed) << result.Error;
    EXPECT_FALSE(result.RecordLeft);
    EXPECT_TRUE(SameBytes(ReadBytes(path), TReferenceLayout(key).Decrypt(plain)));
    EXPECT_TRUE(NoRecords());
    EXPECT_EQ(DescriptorsUnder(Dir.Path()), 0);
}

// --- one rewrite per file, and the records folder going away ---------------------------------

// A rewrite held by the slow file system at its second window's read, on a file of four windows
// of 8 KiB; work runs meanwhile on this thread, then the rewrite goes on.
TRewriteResult WhileHeld(const fs::path& path, TRewriteOptions options, TCipherDirection direction,
                         const std::function<void()>& work) {
    TSlowFileSystem slow;
    // Names the file to hold, spelled as the rewrite will open it.
    slow.Target = PathText(path);
    std::promise<void> held;
    // Byte 8192 is where the second window starts, so one window is already behind when the
    // rewrite stops. A promise can be set once only, so the callback must not run twice.
    slow.Hold(MidwayWindowSectors * 512, [&] { held.set_value(); });
    options.Files = &slow;
    options.WindowSectors = MidwayWindowSectors;
    // A value to begin with, as the type is filled by aggregate initialisation; the thread
    // replaces it.
    TRewriteResult result{TRewriteOutcome::NotOpened, {}};
    // The thread uses these locals by reference, so it has to be joined before the function
    // returns.
    std::thread run([&] { result = RewriteFile(path, PasswordKey("clave"), direction, options); });
    // Waits until the rewrite has reached the held read. A file that fits in one window would
    // never get there, and the test would hang; path must have a second window.
    held.get_future().wait();
    // Runs with the rewrite surely in progress. It must not throw, since leaving with the thread
    // still joinable ends the process.
    work();
    // Has to come before the join, which would otherwise wait for a thread that is itself waiting.
    slow.Release();
    run.join();
    return result;
}

// While one rewrite is held, others are tried by the same path, by a hard link and by a symbolic
// link. The hard link is a different name with nothing pointing to the first, so being refused
// there shows that the file itself is claimed, not its path.
TEST_F(TFileCommandsTest, ASecondRewriteThroughAnyPathToAHeldFileIsRefused) {
    const TBytes plain = RandomBytes(MidwayLength, 7);
    const fs::path path = Dir / "file";
    WriteBytes(path, plain);
    fs::create_hard_link(path, Dir / "link");
    fs::create_symlink(path, Dir / "symlink");
    const TSHA1Digest key = PasswordKey("clave");
    const TRewriteResult first = WhileHeld(path, Options(), TCipherDirection::Encrypt, [&] {
        for (const fs::path& other : {path, Dir / "link", Dir / "symlink"}) {
            for (const TCipherDirection direction :
                 {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
                EXPECT_EQ(RewriteFile(other, key, direction, Options()).Outcome,
                          TRewriteOutcome::Busy)
                    << other;
            }
            // The record is found from all three names and counts as live. The listing checked
            // after the loop must leave it out, as it shows rewrites that were cut short, not ones
            // still running.
            EXPECT_EQ(UnfinishedRewriteOf(PathText(other), Options())->State, TRecordState::Live);
        }
        EXPECT_TRUE(UnfinishedRewrites(Options(), 10).Shown.empty());
        // Forgetting a live rewrite is refused too: its record is what the undo would need if it
        // failed from here on.
        EXPECT_EQ(ForgetRewrite(PathText(path), nullptr, true, Options()).Outcome,
                  TForgetOutcome::Busy);
    });
    EXPECT_EQ(first.Outcome, TRewriteOutcome::Completed) << first.Error;
    // Exactly one encryption was applied, so none of the six refused attempts changed a byte.
    EXPECT_TRUE(SameBytes(ReadBytes(path), TReferenceLayout(key).Encrypt(plain)));
    EXPECT_TRUE(NoRecords());
}

// What another program writes in the records folder.
TBytes ForeignBytes() {
    // The fixed seed gives the same bytes on each call, so the row that writes them and the test
    // that looks for them need no shared variable.
    return RandomBytes(2000, 9);
}

// One way to take the records folder away. A plain function pointer is enough, since the lambdas
// in the table capture nothing.
struct TRecordsGone {
    const char* Name;
    void (*Do)(const fs::path& records);
};

void PrintTo(const TRecordsGone& row, std::ostream* out) {
    *out << row.Name;
}

class TRecordsGoneTest : public TFileCommandsTest,
                         public testing::WithParamInterface<TRecordsGone> {};

// The records folder removed or replaced while a rewrite runs: the rewrite notices at its next
// flush of the record, stops, and leaves the file as it was, with a message that says why; a file
// another program put in the record's place is left alone.
TEST_P(TRecordsGoneTest, IsNoticedAndTheFileLeftAsItWas) {
    const TBytes plain = RandomBytes(MidwayLength, 8);
    const fs::path path = Dir / "file";
    WriteBytes(path, plain);
    const fs::path records = Dir / "records";
    for (const TCipherDirection direction :
         {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
        const TRewriteResult result =
            WhileHeld(path, Options(), direction, [&] { GetParam().Do(records); });
        EXPECT_EQ(result.Outcome, TRewriteOutcome::FailedUndone) << result.Error;
        // The message has to mention the record, so the word is looked for and the rest of the
        // wording stays free.
        EXPECT_NE(result.Error.find("registro"), std::string::npos) << result.Error;
        EXPECT_TRUE(SameBytes(ReadBytes(path), plain));
        // Nothing is left but what another program put there, untouched.
        for (const auto& entry : fs::directory_iterator(records)) {
            // In the rows that put no file there the loop must find nothing: a record left by the
            // rewrite would differ from the foreign bytes and fail.
            EXPECT_EQ(ReadBytes(entry.path()), ForeignBytes()) << entry.path();
        }
        // The second direction starts without a folder, and without the foreign file the first one
        // may have left.
        fs::remove_all(records);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TRecordsGoneTest,
    testing::Values(TRecordsGone{"FolderRemoved",
                                 [](const fs::path& records) { fs::remove_all(records); }},
                    TRecordsGone{"FolderReplaced",
                                 [](const fs::path& records) {
                                     // The old folder is moved aside and exists until the new one
                                     // is made, so the two cannot share an inode number: the path
                                     // is the same but the folder behind it is another.
                                     fs::rename(records, records.string() + "-old");
                                     fs::create_directory(records);
                                     fs::remove_all(records.string() + "-old");
                                 }},
                    TRecordsGone{"RecordReplaced",
                                 [](const fs::path& records) {
                                     for (const auto& entry : fs::directory_iterator(records)) {
                                         // Removing first makes the foreign file a new one under
                                         // the record's name, instead of new content in the record
                                         // the rewrite has open.
                                         fs::remove(entry.path());
                                         WriteBytes(entry.path(), ForeignBytes());
                                     }
                                 }}),
    [](const testing::TestParamInfo<TRecordsGone>& info) { return std::string(info.param.Name); });

// Windows 1 and 2 are written whole, the third write leaves 4096 bytes and fails, and the undo
// then fails on its own writes. The file stays mixed and the record has to stay with it. Both
// directions are then tried as the later command, each on a file damaged anew.
TEST_F(TFileCommandsTest, WhenTheUndoFailsTooTheRecordLetsALaterCommandRepair) {
    const TBytes plain = RandomBytes(MidwayLength, 6);
    const TSHA1Digest key = PasswordKey("clave");
    const TReferenceLayout reference(key);
    const fs::path path = Dir / "file";
    for (const TCipherDirection repair : {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
        WriteBytes(path, plain);
        // Every write of the file from the third on fails, those of the undo too.
        TFailPlan plan(false, TFileStep::Write, 3, true);
        TFailingFileSystem files(plan);
        TRewriteOptions options = Options();
        options.Files = &files;
        options.WindowSectors = MidwayWindowSectors;
        const TRewriteResult result = RewriteFile(path, key, TCipherDirection::Encrypt, options);
        ASSERT_EQ(result.Outcome, TRewriteOutcome::FailedHalfDone);
        EXPECT_EQ(result.Error, std::strerror(EIO));
        EXPECT_EQ(DescriptorsUnder(Dir.Path()), 0);
        EXPECT_NE(ReadBytes(path), plain);

        // From here on Options() is used without the failing file system, as a later run of the
        // program on the real files would be.
        const auto unfinished = UnfinishedRewriteOf(path, Options());
        ASSERT_TRUE(unfinished.has_value());
        EXPECT_EQ(unfinished->Path, path.string());
        // The direction of the rewrite that was cut short, whatever the command that comes next.
        EXPECT_EQ(unfinished->Direction, TCipherDirection::Encrypt);

        EXPECT_EQ(Crypt(path, key, repair), TRewriteOutcome::Completed);
        // Encrypting ends with one encryption of the plain bytes, not two layers in the part
        // already done. Decrypting ends with the plain bytes, not with the decryption of them.
        EXPECT_TRUE(SameBytes(ReadBytes(path), repair == TCipherDirection::Encrypt
                                                   ? reference.Encrypt(plain)
                                                   : plain));
        EXPECT_TRUE(NoRecords());
    }
}

// A file of plain bytes that an Encrypt left half rewritten, its undo failing too: its record is
// the only file of the records folder, whose path is returned.
fs::path LeaveHalfEncrypted(const fs::path& path, const TBytes& plain,
                            const TRewriteOptions& base) {
    WriteBytes(path, plain);
    TFailPlan plan(false, TFileStep::Write, 3, true);
    TFailingFileSystem files(plan);
    TRewriteOptions options = base;
    options.Files = &files;
    options.WindowSectors = MidwayWindowSectors;
    EXPECT_EQ(RewriteFile(path, PasswordKey("clave"), TCipherDirection::Encrypt, options).Outcome,
              TRewriteOutcome::FailedHalfDone);
    std::vector<fs::path> records;
    for (const auto& entry : fs::directory_iterator(base.RecordFolder)) {
        records.push_back(entry.path());
    }
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? fs::path() : records[0];
}

// The records folder and every record must be the user's own, writable by no one else, as ssh
// asks of its keys, and a record is never followed through a symbolic link: otherwise every
// command refuses, saying which path and why, and changes nothing.
TEST_F(TFileCommandsTest, RecordsThatAreNotTheUsersOwnAreRefused) {
    const TBytes plain = RandomBytes(MidwayLength, 10);
    const TSHA1Digest key = PasswordKey("clave");
    const fs::path path = Dir / "file";
    const fs::path records = Dir / "records";
    const auto refuses = [&](const std::string& what, const std::string& why) {
        const TBytes before = ReadBytes(path);
        for (const TCipherDirection direction :
             {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
            const TRewriteResult result = RewriteFile(path, key, direction, Options());
            EXPECT_EQ(result.Outcome, TRewriteOutcome::Untrusted) << what;
            EXPECT_NE(result.Error.find(what), std::string::npos) << result.Error;
            EXPECT_NE(result.Error.find(why), std::string::npos) << result.Error;
        }
        EXPECT_EQ(ReadBytes(path), before);
        const auto record = UnfinishedRewriteOf(PathText(path), Options());
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->State, TRecordState::Untrusted);
        EXPECT_EQ(ForgetRewrite(PathText(path), nullptr, true, Options()).Outcome,
                  TForgetOutcome::Failed);
    };

    WriteBytes(path, plain);
    fs::create_directory(records);
    fs::permissions(records, fs::perms::owner_all | fs::perms::group_all);
    refuses(records.string(), "otros usuarios pueden escribir en ella (permisos 0770)");
    EXPECT_NE(UnfinishedRewrites(Options(), 10).Refusal.find(records.string()), std::string::npos);
    fs::permissions(records, fs::perms::owner_all);

    const fs::path record = LeaveHalfEncrypted(path, plain, Options());
    ASSERT_FALSE(record.empty());
    fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write |
                                fs::perms::others_read | fs::perms::others_write);
    refuses(record.string(), "otros usuarios pueden escribir en él (permisos 0606)");
    fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(record.c_str(), 4242, 4242), 0);
        refuses(record.string(), "no es suyo, sino del usuario 4242");
        ASSERT_EQ(chown(record.c_str(), 0, 0), 0);
    }
    // In the record's place, a link to a copy of it: not followed, and the copy left alone.
    const fs::path copy = Dir / "copy.rewrite";
    fs::rename(record, copy);
    fs::create_symlink(copy, record);
    const TBytes copyBytes = ReadBytes(copy);
    refuses(record.string(), "es un enlace simbólico");
    EXPECT_EQ(ReadBytes(copy), copyBytes);
    fs::remove(record);
    fs::rename(copy, record);

    EXPECT_EQ(Crypt(path, key, TCipherDirection::Encrypt), TRewriteOutcome::Completed);
    EXPECT_TRUE(SameBytes(ReadBytes(path), TReferenceLayout(key).Encrypt(plain)));
    EXPECT_TRUE(NoRecords());
}

// Lists beside rewrites: each rewrite is held at its record's creation, before the record is
// written, until a thread that lists the records folder in a loop has gone round twice more.
// A list never takes a record's exclusive lock and sees a record only once its owner holds it,
// so no rewrite fails or finds its file busy, and no list shows a rewrite at work as unfinished.
TEST_F(TFileCommandsTest, ListsInALoopBesideRewritesMakeNoneFail) {
    const fs::path path = Dir / "file";
    WriteBytes(path, RandomBytes(MidwayLength, 11));
    std::mutex lock;
    std::condition_variable changed;
    int rounds = 0;
    bool stop = false;
    std::vector<std::string> seen;
    std::thread lister([&] {
        for (;;) {
            const TUnfinishedList listed = UnfinishedRewrites(Options(), 100);
            const auto own = UnfinishedRewriteOf(PathText(path), Options());
            const std::lock_guard guard(lock);
            for (const TUnfinishedRewrite& file : listed.Shown) {
                seen.push_back(file.Path);
            }
            if (own && own->State != TRecordState::Live) {
                seen.push_back("own: " + own->Path);
            }
            ++rounds;
            changed.notify_all();
            if (stop) {
                return;
            }
        }
    });
    TSlowFileSystem slow;
    slow.AfterCreate = [&](const std::string& created) {
        if (created.find(".rewrite") == std::string::npos) {
            return;
        }
        std::unique_lock guard(lock);
        const int until = rounds + 2;
        changed.wait(guard, [&] { return rounds >= until; });
    };
    TRewriteOptions options = Options();
    options.Files = &slow;
    options.WindowSectors = MidwayWindowSectors;
    for (int round = 0; round < 10; ++round) {
        for (const TCipherDirection direction :
             {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
            const TRewriteResult result =
                RewriteFile(path, PasswordKey("clave"), direction, options);
            EXPECT_EQ(result.Outcome, TRewriteOutcome::Completed) << round << " " << result.Error;
        }
    }
    {
        const std::lock_guard guard(lock);
        stop = true;
    }
    lister.join();
    EXPECT_TRUE(seen.empty()) << seen.size() << " lists showed a live record, first "
                              << (seen.empty() ? "" : seen[0]);
    EXPECT_GE(rounds, 40);
}

// A resume meets a list that holds the record's shared lock while it reads it: the list is held
// in that read until the resume has been refused the exclusive lock and has looked at who holds
// it. The resume waits the list out and completes; it is not refused as busy.
TEST_F(TFileCommandsTest, AResumeWaitsOutAListThatReadsItsRecord) {
    const TBytes plain = RandomBytes(MidwayLength, 12);
    const fs::path path = Dir / "file";
    const fs::path record = LeaveHalfEncrypted(path, plain, Options());
    ASSERT_FALSE(record.empty());
    TSlowFileSystem listerFiles;
    listerFiles.Target = record.string();
    std::promise<void> listHeld;
    listerFiles.Hold(0, [&] { listHeld.set_value(); });
    TRewriteOptions listerOptions = Options();
    listerOptions.Files = &listerFiles;
    TUnfinishedList listed;
    std::thread lister([&] { listed = UnfinishedRewrites(listerOptions, 10); });
    listHeld.get_future().wait();

    TSlowFileSystem resumeFiles;
    int recordOpens = 0;
    resumeFiles.OnOpen = [&](const std::string& opened) {
        if (opened == record.string() && ++recordOpens == 2) {
            listerFiles.Release();
        }
    };
    TRewriteOptions options = Options();
    options.Files = &resumeFiles;
    const TSHA1Digest key = PasswordKey("clave");
    const TRewriteResult result = RewriteFile(path, key, TCipherDirection::Encrypt, options);
    listerFiles.Release();
    lister.join();
    EXPECT_EQ(result.Outcome, TRewriteOutcome::Completed) << result.Error;
    EXPECT_GE(recordOpens, 2);
    EXPECT_TRUE(SameBytes(ReadBytes(path), TReferenceLayout(key).Encrypt(plain)));
    ASSERT_EQ(listed.Shown.size(), 1u);
    EXPECT_EQ(listed.Shown[0].State, TRecordState::Unfinished);
    EXPECT_TRUE(NoRecords());
}

TEST_F(TFileCommandsTest, HashingClosesTheFileWhenAReadOrTheCloseFails) {
    // Three pieces, so that the second read, on the reading thread, is one that fails; a short
    // file, read on the caller's thread, whose first read fails.
    const TBytes content = RandomBytes(3 * HashPieceSize, 6);
    WriteBytes(Dir / "file", content);
    WriteBytes(Dir / "short", TBytes(5000, 0xFF));
    for (const auto& [name, step, call] : {std::tuple{"file", TFileStep::Read, 2},
                                           {"file", TFileStep::Close, 1},
                                           {"short", TFileStep::Read, 1},
                                           {"short", TFileStep::Close, 1}}) {
        SCOPED_TRACE(name);
        TFailPlan plan(false, step, call, false);
        TFailingFileSystem files(plan);
        TSHA1Digest digest;
        digest.fill(0x77);
        EXPECT_THROW(HashFileContents(files, Dir / name, digest, nullptr), TFileError);
        EXPECT_EQ(DescriptorsUnder(Dir.Path()), 0);
        TSHA1Digest untouched;
        untouched.fill(0x77);
        EXPECT_EQ(digest, untouched);
    }
    EXPECT_EQ(ReadBytes(Dir / "file"), content);
    EXPECT_EQ(ReadBytes(Dir / "short"), TBytes(5000, 0xFF));
}

// First a full run, where the progress must end at the file's length of 196619 bytes, then a run
// with the same progress object after a cancel was requested on it.
TEST_F(TFileCommandsTest, HashingReportsProgressAndStopsOnCancel) {
    const TBytes content = RandomBytes(3 * 65536 + 11, 7);
    WriteBytes(Dir / "file", content);
    TProgress progress;
    TSHA1Digest digest;
    ASSERT_EQ(HashFileContents(PlatformFileSystem(), Dir / "file", digest, &progress),
              THashOutcome::Done);
    EXPECT_EQ(digest, OpenSslSha1(content.data(), content.size()));
    EXPECT_EQ(progress.Total(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(progress.Done(), progress.Total());

    // The request is made before the call starts, so the hash must notice it on its own without
    // any read to wait for.
    progress.RequestCancel();
    digest.fill(0x77);
    const TSHA1Digest untouched = digest;
    EXPECT_EQ(HashFileContents(PlatformFileSystem(), Dir / "file", digest, &progress),
              THashOutcome::Cancelled);
    EXPECT_EQ(digest, untouched);
    EXPECT_EQ(DescriptorsUnder(Dir.Path()), 0);
}

// A cancel that comes while the reading thread is ahead of the hash: the hash stops between two
// pieces, the file is closed, the digest untouched, and the thread is gone before the call
// returns, for the file system it reads through goes right after.
TEST_F(TFileCommandsTest, HashingStopsOnACancelThatComesDuringTheReads) {
    // Four pieces and 5 bytes take five reads. Even the cancel at read 4 leaves the last 5 bytes
    // to do, so each round can still end as Cancelled.
    const TBytes content = RandomBytes(4 * HashPieceSize + 5, 8);
    WriteBytes(Dir / "file", content);
    for (const int cancelAt : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << "cancel at read " << cancelAt);
        // A new object each round, as a cancel already requested would stop the next round at its
        // start.
        TProgress progress;
        TSHA1Digest digest;
        digest.fill(0x77);
        const TSHA1Digest untouched = digest;
        {
            // Read n starts at piece n - 1: the cancel comes while it runs, and it goes on.
            TSlowFileSystem files;
            files.Target = (Dir / "file").string();
            // For cancelAt 2 the offset is one piece, where the second read begins. The callback
            // cancels and releases in one go, so the read carries on without help from another
            // thread.
            files.Hold(static_cast<std::int64_t>(cancelAt - 1) * HashPieceSize, [&] {
                progress.RequestCancel();
                files.Release();
            });
            EXPECT_EQ(HashFileContents(files, Dir / "file", digest, &progress),
                      THashOutcome::Cancelled);
            // The cancel comes during read n, whose piece is whole, so the hash stops before the
            // piece after it: at most n pieces are hashed.
            EXPECT_LE(progress.Done(), static_cast<std::int64_t>(cancelAt) * HashPieceSize);
        }
        // Checked after the slow file system is gone: a reading thread still alive at this point
        // would be using a destroyed object.
        EXPECT_EQ(digest, untouched);
        EXPECT_EQ(DescriptorsUnder(Dir.Path()), 0);
    }
}

// Looks for one exact path, so it has to be given with links resolved, as the kernel shows it. An
// entry that cannot be read yields an empty path and does not match.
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
TEST_F(TFileCommandsTest, EncryptUndoesAndClosesWhenTheSystemRefusesAWrite) {
    TBytes plain(3 * 8192 + 5);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // A pattern that repeats after 256 bytes, since 13 is odd: byte 0 is 1, and byte 20 is
        // 261, which is kept as 5.
        plain[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    WriteBytes(Dir / "file", plain);
    // Resolved for SomeDescriptorNames, and only after the file is written, because canonical
    // fails on a path that does not exist.
    const fs::path path = fs::canonical(Dir / "file");
    {
        // The record stays below the limit; the file's one window meets it in the middle of a
        // sector, so the undo mends a sector that is neither side.
        TFileSizeLimit limit(8192 + 100);
        // The limit of 8292 bytes is 16 whole sectors of 512 and 100 bytes of the next one.
        // Without the limit the rewrite would simply succeed, so the test goes no further if it
        // could not be set.
        ASSERT_TRUE(limit.Set) << std::strerror(errno);
        const TRewriteResult result =
            RewriteFile(path, TSHA1Digest{}, TCipherDirection::Encrypt, Options());
        EXPECT_EQ(result.Outcome, TRewriteOutcome::FailedUndone);
        // EFBIG is what the system gives for a write beyond the file-size limit, so the error here
        // comes from the kernel and not from a plan.
        EXPECT_EQ(result.Error, std::strerror(EFBIG));
        EXPECT_FALSE(SomeDescriptorNames(path));
    }
    EXPECT_TRUE(SameBytes(ReadBytes(path), plain));
    EXPECT_TRUE(NoRecords());
}

// --- the hash command ---------------------------------------------------------------------------

TEST_F(TFileCommandsTest, HashTextOfKnownContents) {
    // The published SHA-1 digests of the empty message and of abc. They check the hash without
    // OpenSSL, and the 0x and capitals that the text form must have.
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
    // Converted because the braced list below needs all its elements to be of one type. The
    // lengths sit on and around 8192 and the piece size, where a last piece that is full, empty or
    // one byte long would be mishandled first.
    constexpr auto Piece = static_cast<std::size_t>(HashPieceSize);
    for (const std::size_t length :
         {std::size_t{8191}, std::size_t{8192}, std::size_t{8193}, 2 * std::size_t{8192},
          5 * std::size_t{8192} + 77, Piece - 1, Piece, Piece + 1, 2 * Piece, 2 * Piece + 77}) {
        const TBytes content = RandomBytes(length, static_cast<std::uint32_t>(length));
        WriteBytes(Dir / "file", content);
        TSHA1Digest digest;
        ASSERT_TRUE(HashFileContents(Dir / "file", digest)) << length;
        EXPECT_EQ(digest, OpenSslSha1(content.data(), content.size())) << length;
    }
}

// Lengths about the file read on the caller's thread and the file read ahead on a thread of its
// own, in the pieces a run over many files takes and in the largest, of contents that a piece
// counted twice or left out would change in every case: zeros, 0xFF, a pattern, random bytes.
TEST_F(TFileCommandsTest, HashOfEveryPieceSizeMatchesOpenSsl) {
    constexpr auto Inline = static_cast<std::size_t>(InlineHashBytes);
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096}, Inline - 1, Inline,
          Inline + 1, std::size_t{3} * (1 << 20) + 5}) {
        TBytes pattern(length);
        for (std::size_t i = 0; i < length; ++i) {
            pattern[i] = static_cast<std::uint8_t>(i * 13 + 1);
        }
        const TBytes kinds[] = {TBytes(length, 0x00), TBytes(length, 0xFF), pattern,
                                RandomBytes(length, 9)};
        for (const TBytes& content : kinds) {
            WriteBytes(Dir / "file", content);
            for (const std::int32_t pieces : {4096, 1 << 20, HashPieceSize}) {
                TSHA1Digest digest;
                TProgress progress;
                ASSERT_EQ(
                    HashFileContents(PlatformFileSystem(), Dir / "file", digest, &progress, pieces),
                    THashOutcome::Done)
                    << length << " " << pieces;
                EXPECT_EQ(digest, OpenSslSha1(content.data(), content.size()))
                    << length << " " << pieces;
                EXPECT_EQ(progress.Done(), static_cast<std::int64_t>(length));
            }
        }
    }
}

// The first eight bytes, 01 23 45 67 89 AB CD EF, hold each of the sixteen digits once, and 01
// shows that a leading zero is kept.
TEST(DigestHexTextTest, EveryDigitInCapitals) {
    TSHA1Digest digest;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // The step 0x22 raises both digits by two. The sum is cut to a byte: for i = 8 it is
        // 0x111, which leaves 0x11, and for i = 16 it is 0x221, which leaves 0x21.
        digest[i] = static_cast<std::uint8_t>(0x01 + 0x22 * i);
    }
    EXPECT_EQ(DigestHexText(digest), "0x0123456789ABCDEF1133557799BBDDFF21436587");
}

// --- beyond 2 GiB -------------------------------------------------------------------------

TEST_F(TFileCommandsTest, FileBeyondTwoGiBIsProcessedWhole) {
    // 2147483648, the first offset that a signed 32-bit integer cannot hold.
    constexpr std::int64_t Boundary = std::int64_t{1} << 31;
    constexpr std::int64_t Length = Boundary + 8192 + 21;  // tail of 5 bytes
    struct statvfs space;
    // The file is written in full by the encryption, so the room needed is its whole length and
    // 512 MiB to spare, not what the sparse file takes at first.
    ASSERT_EQ(statvfs(Dir.Path().c_str(), &space), 0);
    // Encryption fills the holes of the sparse file.
    if (static_cast<std::int64_t>(space.f_bavail) * space.f_frsize < Length + (512 << 20)) {
        GTEST_SKIP() << "less than 2.5 GiB free in " << Dir.Path();
    }

    // Random bytes at the start, around 2^31 and at the end; holes of zeros between.
    const fs::path path = Dir / "large";
    // Part of the plain content kept in memory, as the file is rewritten in place and holding all
    // of it would take over 2 GiB.
    struct TRegion {
        std::int64_t Start;
        TBytes Plain;
    };
    // The starts are multiples of 16, as the block checks below need. The regions do not overlap:
    // the second ends 4096 bytes past 2^31 and the third starts 6160 past it.
    std::vector<TRegion> regions = {{0, RandomBytes(65536, 8)},
                                    {Boundary - 32768, RandomBytes(32768 + 4096, 9)},
                                    {Length / 16 * 16 - 2048, {}}};
    // Sized from its own start to the end of the file: 2048 bytes of whole blocks and the tail of
    // 5, 2053 in all.
    regions.back().Plain = RandomBytes(static_cast<std::size_t>(Length - regions.back().Start), 10);
    {
        const int descriptor = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(descriptor, 0);
        // Sets the length without writing, so all that is not covered by a region reads as zeros.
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
    ASSERT_EQ(Crypt(path, key, TCipherDirection::Encrypt), TRewriteOutcome::Completed);
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(path)), Length);

    // In each region, encrypted block i = E(plain block i XOR encrypted block i-1), read from
    // the file itself; block 0 chains to Z; the tail keeps byte 0 and XORs bytes 1 to 4 with Z.
    const int descriptor = open(path.c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    for (const auto& region : regions) {
        // 16 bytes more than the region, for the encrypted block before it, to which the region's
        // first block is chained.
        TBytes encrypted(region.Plain.size() + 16);
        // The first region has no block before it, so its read starts at 0 and the extra 16 bytes
        // come after the region instead. Positions in the buffer are therefore always counted from
        // readStart.
        const std::int64_t readStart = std::max<std::int64_t>(region.Start - 16, 0);
        const ssize_t got = pread(descriptor, encrypted.data(), encrypted.size(), readStart);
        ASSERT_GT(got, 0);
        encrypted.resize(static_cast<std::size_t>(got));
        const std::int64_t regionEnd =
            region.Start + static_cast<std::int64_t>(region.Plain.size());
        // Leaves out the tail, which is not a whole block. It changes the last region alone, whose
        // end is 5 bytes past the last multiple of 16.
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
            // Stops at the first wrong block; with thousands of blocks in the regions, carrying on
            // would flood the output.
            ASSERT_EQ(actual, reference.E(block)) << "block at " << at;
        }
        // True for the last region alone, the one that runs to the end of the file.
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

    ASSERT_EQ(Crypt(path, key, TCipherDirection::Decrypt), TRewriteOutcome::Completed);
    ASSERT_TRUE(HashFileContents(path, digest));
    // The digest taken before encrypting stands for the whole content, including the zeros between
    // the regions that the block checks did not look at.
    EXPECT_EQ(digest, plainDigest) << "decryption restores the file";
    fs::remove(path);
}

}  // namespace
