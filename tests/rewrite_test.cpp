// The guarded rewrite on a disk in memory that is cut at every write and flush of the file and the
// record, with the unflushed writes lost or torn in several patterns: recovery in either direction
// gives the command's full result or the original, byte for byte. Also the wrong password, a file
// that no longer fits its record, a cancel part-way, and a record that cannot be written.

#include "rewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <random>
#include <ranges>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filelayout.h"
#include "layout_reference.h"
#include "memory_disk.h"
#include "testsupport.h"

namespace {

constexpr char DataFile[] = "file";
constexpr char RecordFolder[] = "records";
// Windows of 2 KiB, so that a file of a few KiB spans several.
constexpr std::int32_t TestWindowSectors = 4;
constexpr std::int32_t TestWindowBytes = TestWindowSectors * 512;

TCipherDirection Opposite(TCipherDirection direction) {
    return direction == TCipherDirection::Encrypt ? TCipherDirection::Decrypt
                                                  : TCipherDirection::Encrypt;
}

const char* DirectionName(TCipherDirection direction) {
    return direction == TCipherDirection::Encrypt ? "Encrypt" : "Decrypt";
}

constexpr TCipherDirection Directions[] = {TCipherDirection::Encrypt, TCipherDirection::Decrypt};

TRewriteOptions MemoryOptions(TFileSystem& files) {
    TRewriteOptions options;
    options.RecordFolder = RecordFolder;
    options.Files = &files;
    options.WindowSectors = TestWindowSectors;
    options.Threads = 2;
    return options;
}

// The command on the file at path (the data file unless given), writing records of format.
TRewriteResult Rewrite(TMemoryDisk& disk, const TSHA1Digest& key, TCipherDirection direction,
                       TProgress* progress = nullptr, std::uint32_t format = RecordVersion,
                       const std::string& path = DataFile) {
    TMemoryFileSystem files(disk);
    TRewriteOptions options = MemoryOptions(files);
    options.Progress = progress;
    options.RecordFormat = format;
    return RewriteFile(path, key, direction, options);
}

// The disk killed once the data of the first windows windows were written.
std::unique_ptr<TMemoryDisk> KilledAfterWindows(TMemoryDisk& initial,
                                                const std::vector<TMemoryDisk::TEvent>& log,
                                                int windows, const std::string& path = DataFile) {
    std::size_t kill = 0;
    for (int dataWrites = 0; kill < log.size() && dataWrites < windows; ++kill) {
        dataWrites += log[kill].Name == path && log[kill].Kind == TMemoryDisk::TEventKind::Write;
    }
    return initial.Killed(log, kill);
}

// The one record's name on the disk, folder included; empty when there is not exactly one.
std::string OnlyRecord(TMemoryDisk& disk) {
    std::vector<std::string> found;
    for (const std::string& name : disk.Names()) {
        if (name.ends_with(RecordSuffix)) {
            found.push_back(name);
        }
    }
    return found.size() == 1 ? found[0] : std::string();
}

// A record's file, under its own name or the temporary one it is written under first.
bool IsRecord(const std::string& name) {
    return name.find(".rewrite") != std::string::npos;
}

std::vector<std::string> Records(TMemoryDisk& disk) {
    TMemoryFileSystem files(disk);
    return files.List(RecordFolder);
}

// A record of the data file, of any state; a crash never leaves a damaged one.
bool HasValidRecord(TMemoryDisk& disk) {
    TMemoryFileSystem files(disk);
    const auto record = UnfinishedRewriteOf(DataFile, MemoryOptions(files));
    EXPECT_TRUE(!record || record->State == TRecordState::Unfinished)
        << "a record that is not simply unfinished: " << static_cast<int>(record->State);
    return record.has_value();
}

// The data of window k are written only once blocks 0 .. k are on the disk: each covered by a
// flush of the record that began after the block was written. The record's first write is its
// header. Checks the log of a fresh rewrite.
testing::AssertionResult DataFollowFlushedBlocks(const std::vector<TMemoryDisk::TEvent>& log) {
    const std::int64_t blockBytes = (16 + 8 * TestWindowSectors + 20 + 511) / 512 * 512;
    std::int64_t headerBytes = -1;
    std::map<std::int64_t, std::uint64_t> blockWrites;  // block -> the sequence of its write
    std::int64_t flushed = 0;                           // blocks 0 .. flushed - 1 are on the disk
    std::size_t dataWrites = 0;
    for (const TMemoryDisk::TEvent& event : log) {
        const bool record = IsRecord(event.Name);
        if (event.Kind == TMemoryDisk::TEventKind::Write && record) {
            if (headerBytes < 0) {
                headerBytes = static_cast<std::int64_t>(event.Bytes.size());
            } else {
                blockWrites[(event.Position - headerBytes) / blockBytes] = event.Sequence;
            }
        } else if (event.Kind == TMemoryDisk::TEventKind::Flush && record) {
            while (blockWrites.count(flushed) > 0 && blockWrites[flushed] <= event.Sequence) {
                ++flushed;
            }
        } else if (event.Kind == TMemoryDisk::TEventKind::Write && event.Name == DataFile) {
            ++dataWrites;
            const std::int64_t window = event.Position / TestWindowBytes;
            if (flushed <= window) {
                return testing::AssertionFailure()
                       << "window " << window << "'s data written with only " << flushed
                       << " blocks on the disk";
            }
        }
    }
    return testing::AssertionSuccess() << dataWrites << " data writes";
}

// --- the files rewritten ----------------------------------------------------------------------

// What a file holds. Besides random bytes, contents whose sectors a linear check cannot tell from
// their decryption: zeros decrypt under any key to one 16-byte block repeated, and so does any
// run of one repeated block, which 0xFF and a pattern of 32 bytes are; a disk image is mostly
// zeros with islands of data.
enum class TContent { Random, Zeros, Ones, Pattern, Sparse };

const char* ContentName(TContent content) {
    static const char* const Names[] = {"Random", "Zeros", "Ones", "Pattern", "Sparse"};
    return Names[static_cast<int>(content)];
}

TBytes ContentBytes(TContent content, std::size_t length, std::uint32_t seed) {
    switch (content) {
        case TContent::Random:
            return RandomBytes(length, seed);
        case TContent::Zeros:
            return TBytes(length, 0);
        case TContent::Ones:
            return TBytes(length, 0xFF);
        case TContent::Pattern: {
            TBytes bytes(length);
            for (std::size_t i = 0; i < length; ++i) {
                bytes[i] = static_cast<std::uint8_t>("Quarvel: a pattern of 32 bytes.\n"[i % 32]);
            }
            return bytes;
        }
        case TContent::Sparse: {
            // Islands of 40 to 300 random bytes, about one every 1800 bytes, in zeros.
            TBytes bytes(length, 0);
            std::mt19937 random(seed);
            for (std::size_t at = random() % 1800; at < length; at += 900 + random() % 1800) {
                const TBytes island = RandomBytes(40 + random() % 260, random());
                std::copy_n(island.begin(), std::min(island.size(), length - at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at));
            }
            return bytes;
        }
    }
    return {};
}

constexpr TContent SpecialContents[] = {TContent::Zeros, TContent::Ones, TContent::Pattern,
                                        TContent::Sparse};

// Every direction with every content, random bytes included.
std::vector<std::pair<TCipherDirection, TContent>> AllDirectionsAndContents() {
    std::vector<std::pair<TCipherDirection, TContent>> all;
    for (const TCipherDirection direction : Directions) {
        all.emplace_back(direction, TContent::Random);
        for (const TContent content : SpecialContents) {
            all.emplace_back(direction, content);
        }
    }
    return all;
}

// The memory disk's files, with every open and every listing of the folder told.
class TWatchedFiles final : public TFileSystem {
  public:
    TWatchedFiles(TMemoryDisk& disk, std::function<void(const std::string&)> opened)
        : Inner(disk), Opened(std::move(opened)) {}
    std::unique_ptr<TFile> NewFile() override { return std::make_unique<TWatched>(*this); }
    std::unique_ptr<TFile> CreateNew(const std::string& path) override {
        return Inner.CreateNew(path);
    }
    void Remove(const std::string& path) override { Inner.Remove(path); }
    void Rename(const std::string& from, const std::string& to) override { Inner.Rename(from, to); }
    void MakeFolder(const std::string& path) override { Inner.MakeFolder(path); }
    void FlushFolder(const std::string& path) override { Inner.FlushFolder(path); }
    std::vector<std::string> List(const std::string& path) override {
        ++Listings;
        return Inner.List(path);
    }
    std::optional<TFileIdentity> IdentityOf(const std::string& path) override {
        return Inner.IdentityOf(path);
    }
    std::string Absolute(const std::string& path) override { return path; }

  private:
    class TWatched final : public TFile {
      public:
        explicit TWatched(TWatchedFiles& owner) : Owner(owner), File(owner.Inner.NewFile()) {}
        bool Open(const std::string& path, TFileAccess access) override {
            Owner.Opened(path);
            return File->Open(path, access);
        }
        std::int64_t Tell() override { return File->Tell(); }
        void Seek(std::int64_t position) override { File->Seek(position); }
        std::int32_t Read(void* buffer, std::int32_t count) override {
            return File->Read(buffer, count);
        }
        void Write(const void* buffer, std::int32_t count) override { File->Write(buffer, count); }
        void Close() override { File->Close(); }
        void CloseQuietly() noexcept override { File->CloseQuietly(); }
        void Flush() override { File->Flush(); }
        std::int64_t Length() override { return File->Length(); }
        TFileIdentity Identity() override { return File->Identity(); }
        std::uint64_t Birth() override { return File->Birth(); }
        bool TryLock() override { return File->TryLock(); }
        bool TryLockShared() override { return File->TryLockShared(); }

      private:
        TWatchedFiles& Owner;
        std::unique_ptr<TFile> File;
    };
    TMemoryFileSystem Inner;
    std::function<void(const std::string&)> Opened;

  public:
    std::atomic<int> Listings{0};
};

// --- crash points -------------------------------------------------------------------------

struct TCrashTrial {
    TSHA1Digest Key;
    TCipherDirection Direction;
    TBytes Original;
    TBytes Result;  // what the uninterrupted command writes
};

// A file of length bytes of content under "clave", and what the command makes of it.
TCrashTrial MakeTrial(std::size_t length, TCipherDirection direction, std::uint32_t seed,
                      TContent content = TContent::Random) {
    TCrashTrial trial{PasswordKey("clave"),
                      direction,
                      ContentBytes(content, length, static_cast<std::uint32_t>(length + seed)),
                      {}};
    const TReferenceLayout reference(trial.Key);
    trial.Result = direction == TCipherDirection::Encrypt ? reference.Encrypt(trial.Original)
                                                          : reference.Decrypt(trial.Original);
    return trial;
}

using TTrialParameters = std::tuple<std::size_t, TCipherDirection, TContent>;

std::string TrialName(const testing::TestParamInfo<TTrialParameters>& info) {
    const TContent content = std::get<2>(info.param);
    return "Length" + std::to_string(std::get<0>(info.param)) +
           DirectionName(std::get<1>(info.param)) +
           (content == TContent::Random ? "" : ContentName(content));
}

// The disk after a crash must hold the original or the result when no record checks out;
// otherwise, and for the original too, a command finishes or undoes, as its direction says. With
// nested, each recovery is itself cut at every point of its log and recovered again.
void ExpectRecovers(TMemoryDisk& crashed, const TCrashTrial& trial, bool nested) {
    const TBytes found = crashed.Content(DataFile);
    const bool record = HasValidRecord(crashed);
    if (!record) {
        ASSERT_TRUE(found == trial.Original || found == trial.Result)
            << "no record, and the file is neither the original nor the result";
        if (found == trial.Result) {
            return;
        }
    }
    for (const TCipherDirection direction : {trial.Direction, Opposite(trial.Direction)}) {
        if (!record && direction != trial.Direction) {
            continue;  // without a record the opposite command is a fresh command
        }
        SCOPED_TRACE(std::string("recovery by ") + DirectionName(direction));
        const auto disk = crashed.Copy();
        const TRewriteResult result = Rewrite(*disk, trial.Key, direction);
        ASSERT_EQ(result.Outcome, TRewriteOutcome::Completed) << result.Error;
        ASSERT_TRUE(SameBytes(disk->Content(DataFile),
                              direction == trial.Direction ? trial.Result : trial.Original));
        ASSERT_TRUE(Records(*disk).empty());
        if (nested) {
            const auto log = disk->Log();
            for (std::size_t cut = 0; cut <= log.size(); ++cut) {
                for (const TCrashPattern pattern :
                     {TCrashPattern::AllDropped, TCrashPattern::EvenSectorsKept,
                      TCrashPattern::Random1}) {
                    SCOPED_TRACE("recovery cut after " + std::to_string(cut) + " of " +
                                 std::to_string(log.size()) + " events, " + PatternName(pattern));
                    const auto again = crashed.Crashed(log, cut, pattern);
                    ExpectRecovers(*again, trial, false);
                    if (testing::Test::HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

class TCrashPointTest : public testing::TestWithParam<TTrialParameters> {};

TEST_P(TCrashPointTest, EveryCutRecoversToTheOriginalOrTheResult) {
    const auto [length, direction, content] = GetParam();
    const TCrashTrial trial = MakeTrial(length, direction, 1, content);
    TMemoryDisk initial;
    initial.AddFile(DataFile, trial.Original);

    const auto run = initial.Copy();
    const TRewriteResult result = Rewrite(*run, trial.Key, direction);
    ASSERT_EQ(result.Outcome, TRewriteOutcome::Completed) << result.Error;
    ASSERT_TRUE(SameBytes(run->Content(DataFile), trial.Result));
    ASSERT_TRUE(Records(*run).empty());

    const auto log = run->Log();
    ASSERT_TRUE(DataFollowFlushedBlocks(log));
    const std::size_t windows = (length + TestWindowBytes - 1) / TestWindowBytes;
    ASSERT_EQ(std::count_if(log.begin(), log.end(),
                            [](const TMemoryDisk::TEvent& event) {
                                return event.Kind == TMemoryDisk::TEventKind::Write &&
                                       event.Name == DataFile;
                            }),
              static_cast<std::ptrdiff_t>(windows));
    // The recovery of each cut is cut in turn where that stays quick.
    const bool nested = length <= 4 * TestWindowBytes;
    for (std::size_t cut = 0; cut <= log.size(); ++cut) {
        for (const TCrashPattern pattern : AllCrashPatterns) {
            SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(log.size()) +
                         " events, " + PatternName(pattern));
            const auto crashed = initial.Crashed(log, cut, pattern);
            ExpectRecovers(*crashed, trial, nested);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    LengthsAndDirections, TCrashPointTest,
    testing::Combine(testing::Values(0, 1, 17, 5 * 512, 3 * TestWindowBytes + 700 + 8,
                                     12 * TestWindowBytes + 1000 + 3),
                     testing::Values(TCipherDirection::Encrypt, TCipherDirection::Decrypt),
                     testing::Values(TContent::Random)),
    TrialName);

INSTANTIATE_TEST_SUITE_P(Contents, TCrashPointTest,
                         testing::Combine(testing::Values(3 * TestWindowBytes + 700 + 8,
                                                          12 * TestWindowBytes + 1000 + 3),
                                          testing::Values(TCipherDirection::Encrypt,
                                                          TCipherDirection::Decrypt),
                                          testing::ValuesIn(SpecialContents)),
                         TrialName);

// --- a kill, its repair, and a power cut during the repair ------------------------------------

// Killed at every point of a rewrite: the system's cache keeps whatever the run wrote, flushed or
// not. The repair (either command) is then cut by a power cut at every point of its own log, which
// loses what no flush covered, the killed run's writes included; each such disk recovers to one
// side or the other. A repair that wrote the file before it put the record it follows on the disk
// fails here.
class TKillRepairCutTest : public testing::TestWithParam<TTrialParameters> {};

TEST_P(TKillRepairCutTest, EveryCutOfTheRepairRecovers) {
    const auto [length, direction, content] = GetParam();
    const TCrashTrial trial = MakeTrial(length, direction, 2, content);
    TMemoryDisk initial;
    initial.AddFile(DataFile, trial.Original);
    const auto run = initial.Copy();
    ASSERT_EQ(Rewrite(*run, trial.Key, direction).Outcome, TRewriteOutcome::Completed);
    const auto log = run->Log();
    for (std::size_t kill = 0; kill <= log.size(); ++kill) {
        const auto killed = initial.Killed(log, kill);
        const bool record = HasValidRecord(*killed);
        if (!record) {
            // Killed before the record or after its removal: the file is whole, one side or the
            // other, and the command's run over the original is the fresh run tested above.
            const TBytes found = killed->Content(DataFile);
            ASSERT_TRUE(found == trial.Original || found == trial.Result);
            continue;
        }
        for (const TCipherDirection repair : {direction, Opposite(direction)}) {
            SCOPED_TRACE("killed after " + std::to_string(kill) + " of " +
                         std::to_string(log.size()) + " events, repaired by " +
                         DirectionName(repair));
            const auto repairRun = killed->Copy();
            const TRewriteResult result = Rewrite(*repairRun, trial.Key, repair);
            ASSERT_EQ(result.Outcome, TRewriteOutcome::Completed) << result.Error;
            ASSERT_TRUE(SameBytes(repairRun->Content(DataFile),
                                  repair == direction ? trial.Result : trial.Original));
            const auto repairLog = repairRun->Log();
            for (std::size_t cut = 0; cut <= repairLog.size(); ++cut) {
                for (const TCrashPattern pattern :
                     {TCrashPattern::AllDropped, TCrashPattern::EvenSectorsKept,
                      TCrashPattern::OddSectorsKept, TCrashPattern::Random1}) {
                    SCOPED_TRACE("repair cut after " + std::to_string(cut) + " of " +
                                 std::to_string(repairLog.size()) + " events, " +
                                 PatternName(pattern));
                    const auto crashed = killed->Crashed(repairLog, cut, pattern);
                    ExpectRecovers(*crashed, trial, false);
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LengthsAndDirections, TKillRepairCutTest,
                         testing::Combine(testing::Values(17, 5000, 3 * TestWindowBytes + 700),
                                          testing::Values(TCipherDirection::Encrypt,
                                                          TCipherDirection::Decrypt),
                                          testing::Values(TContent::Random)),
                         TrialName);

INSTANTIATE_TEST_SUITE_P(Contents, TKillRepairCutTest,
                         testing::Combine(testing::Values(3 * TestWindowBytes + 700),
                                          testing::Values(TCipherDirection::Encrypt,
                                                          TCipherDirection::Decrypt),
                                          testing::ValuesIn(SpecialContents)),
                         TrialName);

// Decrypt's checker writes blocks while the flusher's flush runs; the flush does not cover them,
// so they must not count as on the disk when it ends. The disk holds the threads so: block 1 is
// written only once the first flush of the blocks has begun, that flush ends only once block 1 is
// written, and block 2 is written only once window 1's data are. So window 1's data may follow
// that first flush only if it wrongly counted block 1; a right run flushes once more first.
TEST(RewriteFlushTest, BlocksWrittenDuringAFlushWaitForTheNext) {
    const TBytes original = RandomBytes(6 * TestWindowBytes + 100, 21);
    TMemoryDisk disk;
    disk.AddFile(DataFile, original);
    std::mutex lock;
    std::condition_variable changed;
    int recordWrites = 0;  // the header, then block 0, 1, ...
    int flushesBegun = 0;  // the header's, then those of the blocks
    bool windowOneWritten = false;
    const auto waitFor = [&](const auto& condition) {
        std::unique_lock guard(lock);
        changed.wait(guard, condition);
    };
    disk.BeforeEvent = [&](const TMemoryDisk::TEvent& event) {
        const bool record = IsRecord(event.Name);
        if (record && event.Kind == TMemoryDisk::TEventKind::Write) {
            const int write = [&] {
                const std::lock_guard guard(lock);
                return recordWrites + 1;
            }();
            if (write == 3) {
                waitFor([&] { return flushesBegun >= 2; });
            } else if (write == 4) {
                waitFor([&] { return windowOneWritten; });
            }
        } else if (record && event.Kind == TMemoryDisk::TEventKind::Flush) {
            const bool firstOfBlocks = [&] {
                const std::lock_guard guard(lock);
                return flushesBegun == 2;
            }();
            if (firstOfBlocks) {
                waitFor([&] { return recordWrites >= 3; });
            }
        }
    };
    disk.AfterEvent = [&](const TMemoryDisk::TEvent& event) {
        const bool record = IsRecord(event.Name);
        {
            const std::lock_guard guard(lock);
            if (record && event.Kind == TMemoryDisk::TEventKind::Write) {
                ++recordWrites;
            } else if (record && event.Kind == TMemoryDisk::TEventKind::FlushBegin) {
                ++flushesBegun;
            } else if (event.Name == DataFile && event.Kind == TMemoryDisk::TEventKind::Write &&
                       event.Position / TestWindowBytes == 1) {
                windowOneWritten = true;
            }
        }
        changed.notify_all();
    };
    const TSHA1Digest key = PasswordKey("clave");
    ASSERT_EQ(Rewrite(disk, key, TCipherDirection::Decrypt).Outcome, TRewriteOutcome::Completed);
    EXPECT_TRUE(DataFollowFlushedBlocks(disk.Log()));
    EXPECT_TRUE(SameBytes(disk.Content(DataFile), TReferenceLayout(key).Decrypt(original)));
}

// A flush of the record fails after the first window's data were written, as a disk does that
// runs out of room: the run undoes. The disk holds Decrypt's checker before block 2 until window
// 0's data are written, so that a flush of the blocks comes after that write.
TEST(RewriteFlushTest, ARecordFlushThatFailsAfterDataWereWrittenIsUndone) {
    const TBytes original = RandomBytes(6 * TestWindowBytes + 100, 22);
    TMemoryDisk disk;
    disk.AddFile(DataFile, original);
    std::mutex lock;
    std::condition_variable changed;
    int recordWrites = 0;
    bool dataWritten = false, failed = false;
    disk.BeforeEvent = [&](const TMemoryDisk::TEvent& event) {
        const bool record = IsRecord(event.Name);
        std::unique_lock guard(lock);
        if (record && event.Kind == TMemoryDisk::TEventKind::Write && recordWrites + 1 == 4) {
            changed.wait(guard, [&] { return dataWritten; });
        } else if (record && event.Kind == TMemoryDisk::TEventKind::FlushBegin && dataWritten &&
                   !failed) {
            failed = true;
            throw TFileError(EIO, "Input/output error");
        }
    };
    disk.AfterEvent = [&](const TMemoryDisk::TEvent& event) {
        {
            const std::lock_guard guard(lock);
            if (IsRecord(event.Name) && event.Kind == TMemoryDisk::TEventKind::Write) {
                ++recordWrites;
            } else if (event.Name == DataFile && event.Kind == TMemoryDisk::TEventKind::Write) {
                dataWritten = true;
            }
        }
        changed.notify_all();
    };
    const TRewriteResult result = Rewrite(disk, PasswordKey("clave"), TCipherDirection::Decrypt);
    EXPECT_EQ(result.Outcome, TRewriteOutcome::FailedUndone) << result.Error;
    EXPECT_EQ(result.Error, "Input/output error");
    EXPECT_TRUE(failed);
    EXPECT_TRUE(SameBytes(disk.Content(DataFile), original));
    EXPECT_TRUE(Records(disk).empty());
}

// --- a record that refuses ------------------------------------------------------------------

// A disk cut in the middle of an Encrypt with every write kept: right after the data of the first
// three of seven windows were written, wherever the threads put that write among the record's, so
// three windows are rewritten and the record describes at least those.
class TInterruptedTest : public testing::Test {
  protected:
    void SetUp() override {
        TMemoryDisk initial;
        initial.AddFile(DataFile, Original);
        const auto run = initial.Copy();
        ASSERT_EQ(Rewrite(*run, Key, TCipherDirection::Encrypt).Outcome,
                  TRewriteOutcome::Completed);
        const auto log = run->Log();
        std::size_t cut = 0;
        for (int dataWrites = 0; cut < log.size() && dataWrites < 3; ++cut) {
            dataWrites +=
                log[cut].Name == DataFile && log[cut].Kind == TMemoryDisk::TEventKind::Write;
        }
        Disk = initial.Crashed(log, cut, TCrashPattern::AllKept);
        ASSERT_TRUE(HasValidRecord(*Disk));
        ASSERT_NE(Disk->Content(DataFile), Original);
        Before = Snapshot();
    }

    // Every name and its bytes.
    std::vector<std::pair<std::string, TBytes>> Snapshot() {
        std::vector<std::pair<std::string, TBytes>> all;
        for (const std::string& name : Disk->Names()) {
            all.emplace_back(name, Disk->Content(name));
        }
        return all;
    }

    const TSHA1Digest Key = PasswordKey("clave");
    const TBytes Original = RandomBytes(6 * TestWindowBytes + 300, 11);
    std::unique_ptr<TMemoryDisk> Disk;
    std::vector<std::pair<std::string, TBytes>> Before;
};

TEST_F(TInterruptedTest, AWrongPasswordChangesNothing) {
    for (const TCipherDirection direction :
         {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
        EXPECT_EQ(Rewrite(*Disk, PasswordKey("otra"), direction).Outcome,
                  TRewriteOutcome::WrongPassword);
        EXPECT_EQ(Snapshot(), Before);
    }
    // The right one still repairs.
    EXPECT_EQ(Rewrite(*Disk, Key, TCipherDirection::Decrypt).Outcome, TRewriteOutcome::Completed);
    EXPECT_TRUE(SameBytes(Disk->Content(DataFile), Original));
}

TEST_F(TInterruptedTest, AFileThatFitsNeitherSideIsRefusedUntouched) {
    // One byte changed in the first window, which the record describes.
    TBytes changed = Disk->Content(DataFile);
    changed[700] ^= 0x01;
    Disk->SetContent(DataFile, changed);
    for (const TCipherDirection direction :
         {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
        const auto before = Snapshot();
        EXPECT_EQ(Rewrite(*Disk, Key, direction).Outcome, TRewriteOutcome::Changed);
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(TInterruptedTest, ARecordOfAnotherFormatIsKeptAndRefused) {
    // Only the program that wrote it can finish or undo the work; removing it would lose that.
    std::string record;
    for (const std::string& name : Disk->Names()) {
        if (name.ends_with(".rewrite")) {
            record = name;
        }
    }
    ASSERT_FALSE(record.empty());
    TBytes bytes = Disk->Content(record);
    bytes[8] = 3;  // the format version, little-endian: one this program does not read
    Disk->SetContent(record, bytes);
    const auto before = Snapshot();
    for (const TCipherDirection direction :
         {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
        EXPECT_EQ(Rewrite(*Disk, Key, direction).Outcome, TRewriteOutcome::OtherVersion);
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(TInterruptedTest, TheRecordsOwnWindowSizeGovernsTheRepair) {
    for (const std::int32_t windowSectors : {1, DefaultRewriteWindowSectors}) {
        const auto disk = Disk->Copy();
        TMemoryFileSystem copyFiles(*disk);
        TRewriteOptions options = MemoryOptions(copyFiles);
        options.WindowSectors = windowSectors;
        EXPECT_EQ(RewriteFile(DataFile, Key, TCipherDirection::Decrypt, options).Outcome,
                  TRewriteOutcome::Completed);
        EXPECT_TRUE(SameBytes(disk->Content(DataFile), Original)) << windowSectors;
    }
}

TEST_F(TInterruptedTest, TheRecordNamesThePathAndTheDirection) {
    // A torn record and another file are left out; a record file whose first sector is not a
    // header, with bytes past it, is listed as damaged.
    Disk->AddFile(std::string(RecordFolder) + "/torn.rewrite", TBytes(300, 0));
    Disk->AddFile(std::string(RecordFolder) + "/garbage.rewrite", RandomBytes(600, 15));
    Disk->AddFile(std::string(RecordFolder) + "/notes.txt", {});
    TMemoryFileSystem files(*Disk);
    auto all = UnfinishedRewrites(MemoryOptions(files), 10).Shown;
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Path, "");
    EXPECT_EQ(all[0].State, TRecordState::Damaged);
    EXPECT_EQ(all[1].Path, DataFile);
    EXPECT_EQ(all[1].State, TRecordState::Unfinished);
    EXPECT_EQ(all[1].Direction, TCipherDirection::Encrypt);
    const auto one = UnfinishedRewriteOf(DataFile, MemoryOptions(files));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->Path, DataFile);
    // The list stops at its limit and counts the records it did not read.
    const TUnfinishedList first = UnfinishedRewrites(MemoryOptions(files), 1);
    EXPECT_EQ(first.Shown.size(), 1u);
    EXPECT_GE(first.More, 1u);
}

// --- a damaged record ------------------------------------------------------------------------

// Damage done to a real record after a kill, in the midst of a rewrite that has changed three of
// seven windows. Its header is one sector (the path is short) and so is each block.
struct TDamage {
    const char* Name;
    void (*Apply)(TBytes& record);
};
constexpr std::size_t HeaderBytes = 512, BlockBytes = 512, BlockUsed = 16 + 8 * 4 + 20;
constexpr std::size_t BlockAt(std::size_t k) {
    return HeaderBytes + k * BlockBytes;
}

void PrintTo(const TDamage& damage, std::ostream* out) {
    *out << damage.Name;
}

const TDamage Damages[] = {
    {"Version", [](TBytes& r) { r[8] ^= 4; }},
    {"Direction", [](TBytes& r) { r[12] ^= 3; }},
    {"Length", [](TBytes& r) { r[16] ^= 1; }},
    {"Identity", [](TBytes& r) { r[32] ^= 1; }},
    {"WindowSize", [](TBytes& r) { r[40] ^= 1; }},
    {"KeyCheck", [](TBytes& r) { r[44] ^= 1; }},
    {"PathLength", [](TBytes& r) { r[48] ^= 1; }},
    {"HeaderSize", [](TBytes& r) { r[52] ^= 2; }},
    {"PathByte", [](TBytes& r) { r[56] ^= 1; }},
    {"HeaderDigest", [](TBytes& r) { r[56 + 4 + 7] ^= 0x80; }},
    {"HeaderWiped", [](TBytes& r) { std::fill(r.begin(), r.begin() + HeaderBytes, 0); }},
    {"BlockIndex", [](TBytes& r) { r[BlockAt(1)] ^= 1; }},
    {"BlockCheck", [](TBytes& r) { r[BlockAt(1) + 16 + 5] ^= 0x10; }},
    {"BlockDigest", [](TBytes& r) { r[BlockAt(1) + BlockUsed - 3] ^= 1; }},
    {"LastWrittenWindowsBlock", [](TBytes& r) { r[BlockAt(2) + 16] ^= 1; }},
    {"SwappedBlocks",
     [](TBytes& r) {
         std::swap_ranges(r.begin() + BlockAt(0), r.begin() + BlockAt(0) + BlockUsed,
                          r.begin() + BlockAt(1));
     }},
    {"CutInsideABlock", [](TBytes& r) { r.resize(BlockAt(2) + 30); }},
    {"CutAfterTheWindowsWritten", [](TBytes& r) { r.resize(BlockAt(3)); }},
    {"ExtendedWithBytes",
     [](TBytes& r) {
         const TBytes more = RandomBytes(700, 31);
         r.insert(r.end(), more.begin(), more.end());
     }},
    {"ExtendedWithZeros", [](TBytes& r) { r.resize(r.size() + 2 * BlockBytes, 0); }},
};

class TDamagedRecordTest : public testing::TestWithParam<std::tuple<TCipherDirection, TDamage>> {};

// Each damage is refused with every byte left as it was, or the command completes with the
// right result; never a result the damage misled.
TEST_P(TDamagedRecordTest, IsRefusedUntouchedOrCompletedRight) {
    const auto [interrupted, damage] = GetParam();
    const TSHA1Digest key = PasswordKey("clave");
    const TBytes original = RandomBytes(6 * TestWindowBytes + 300, 41);
    const TReferenceLayout reference(key);
    const TBytes result = interrupted == TCipherDirection::Encrypt ? reference.Encrypt(original)
                                                                   : reference.Decrypt(original);
    TMemoryDisk initial;
    initial.AddFile(DataFile, original);
    const auto run = initial.Copy();
    ASSERT_EQ(Rewrite(*run, key, interrupted).Outcome, TRewriteOutcome::Completed);
    const auto log = run->Log();
    std::size_t kill = 0;
    for (int dataWrites = 0; kill < log.size() && dataWrites < 3; ++kill) {
        dataWrites +=
            log[kill].Name == DataFile && log[kill].Kind == TMemoryDisk::TEventKind::Write;
    }
    const auto killed = initial.Killed(log, kill);
    const auto records = Records(*killed);
    ASSERT_EQ(records.size(), 1u);
    const std::string record = std::string(RecordFolder) + "/" + records[0];
    TBytes bytes = killed->Content(record);
    ASSERT_GE(bytes.size(), BlockAt(2) + BlockUsed) << "blocks of the windows written";
    damage.Apply(bytes);
    killed->SetContent(record, bytes);
    for (const TCipherDirection command : {interrupted, Opposite(interrupted)}) {
        SCOPED_TRACE(DirectionName(command));
        const auto disk = killed->Copy();
        const TRewriteResult outcome = Rewrite(*disk, key, command);
        switch (outcome.Outcome) {
            case TRewriteOutcome::Damaged:
            case TRewriteOutcome::OtherVersion:
                EXPECT_EQ(disk->Names(), killed->Names());
                EXPECT_TRUE(SameBytes(disk->Content(DataFile), killed->Content(DataFile)));
                EXPECT_TRUE(SameBytes(disk->Content(record), bytes));
                break;
            case TRewriteOutcome::Completed:
                EXPECT_TRUE(
                    SameBytes(disk->Content(DataFile), command == interrupted ? result : original));
                EXPECT_TRUE(Records(*disk).empty());
                break;
            default:
                ADD_FAILURE() << "outcome " << static_cast<int>(outcome.Outcome) << " "
                              << outcome.Error;
        }
        RecordProperty(std::string("outcome_") + DirectionName(command),
                       static_cast<int>(outcome.Outcome));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TDamagedRecordTest,
                         testing::Combine(testing::Values(TCipherDirection::Encrypt,
                                                          TCipherDirection::Decrypt),
                                          testing::ValuesIn(Damages)),
                         [](const testing::TestParamInfo<TDamagedRecordTest::ParamType>& info) {
                             return std::string(DirectionName(std::get<0>(info.param))) +
                                    std::get<1>(info.param).Name;
                         });

// Damage that a reading of the record alone would take for a tear, done to a record of blocks of
// three sectors after a kill in the midst of a run that has rewritten five of ten windows: by
// rule 2 those windows' blocks were on the disk before their data, so the file shows each such
// "tear" to be damage. Every command refuses the file, changing nothing.
constexpr std::int32_t WideWindowSectors = 128;
constexpr std::size_t WideBlockBytes = 3 * 512;  // 16 + 8 * 128 + 20 bytes, padded
constexpr std::size_t WideBlockAt(std::size_t k) {
    return HeaderBytes + k * WideBlockBytes;
}

const TDamage TornLookingDamages[] = {
    {"ZeroedSectorInABlock",
     [](TBytes& r) { std::fill_n(r.begin() + WideBlockAt(1) + 512, 512, 0); }},
    {"ZeroedFirstSectorOfABlock",
     [](TBytes& r) { std::fill_n(r.begin() + WideBlockAt(2), 512, 0); }},
    {"ZeroedBlockBeforeValidOnes",
     [](TBytes& r) { std::fill_n(r.begin() + WideBlockAt(1), WideBlockBytes, 0); }},
    {"CutAtASectorEdgeInsideABlock", [](TBytes& r) { r.resize(WideBlockAt(2) + 512); }},
    {"CutAtASectorEdgeInsideTheFirstBlock", [](TBytes& r) { r.resize(WideBlockAt(0) + 1024); }},
};

class TTornLookingDamageTest
    : public testing::TestWithParam<std::tuple<TCipherDirection, TDamage>> {};

TEST_P(TTornLookingDamageTest, IsRefusedAsDamageWithNothingChanged) {
    const auto [interrupted, damage] = GetParam();
    const TSHA1Digest key = PasswordKey("clave");
    const std::int64_t windowBytes = std::int64_t{WideWindowSectors} * 512;
    const TBytes original = RandomBytes(static_cast<std::size_t>(10 * windowBytes - 100), 42);
    TMemoryDisk initial;
    initial.AddFile(DataFile, original);
    const auto run = initial.Copy();
    {
        TMemoryFileSystem files(*run);
        TRewriteOptions options = MemoryOptions(files);
        options.WindowSectors = WideWindowSectors;
        ASSERT_EQ(RewriteFile(DataFile, key, interrupted, options).Outcome,
                  TRewriteOutcome::Completed);
    }
    const auto killed = KilledAfterWindows(initial, run->Log(), 5);
    const std::string record = OnlyRecord(*killed);
    ASSERT_FALSE(record.empty());
    TBytes bytes = killed->Content(record);
    ASSERT_GE(bytes.size(), WideBlockAt(5)) << "the blocks of the windows written";
    damage.Apply(bytes);
    killed->SetContent(record, bytes);
    const TBytes file = killed->Content(DataFile);
    for (const TCipherDirection command : Directions) {
        SCOPED_TRACE(DirectionName(command));
        const auto disk = killed->Copy();
        EXPECT_EQ(Rewrite(*disk, key, command).Outcome, TRewriteOutcome::Damaged);
        EXPECT_EQ(disk->Names(), killed->Names());
        EXPECT_TRUE(SameBytes(disk->Content(DataFile), file));
        EXPECT_TRUE(SameBytes(disk->Content(record), bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TTornLookingDamageTest,
                         testing::Combine(testing::ValuesIn(Directions),
                                          testing::ValuesIn(TornLookingDamages)),
                         [](const testing::TestParamInfo<TTornLookingDamageTest::ParamType>& info) {
                             return std::string(DirectionName(std::get<0>(info.param))) +
                                    std::get<1>(info.param).Name;
                         });

// A path of over 436 bytes makes a header of two sectors. Torn before any block, it holds no
// more than its first sector, or a second one of zeros: no byte of the file changed, and the
// command removes it and runs afresh. Damaged with blocks behind it, it is kept and refused.
TEST(RewriteLongHeaderTest, IsTakenForTornOnlyWithNothingBehindIt) {
    const std::string path = std::string(DataFile) + std::string(600, 'x');
    const TSHA1Digest key = PasswordKey("clave");
    const TBytes original = RandomBytes(6 * TestWindowBytes + 300, 43);
    TMemoryDisk initial;
    initial.AddFile(path, original);
    const auto run = initial.Copy();
    ASSERT_EQ(Rewrite(*run, key, TCipherDirection::Encrypt, nullptr, RecordVersion, path).Outcome,
              TRewriteOutcome::Completed);
    const auto log = run->Log();
    // Killed once the record is in place, before its first block.
    const auto named = std::find_if(log.begin(), log.end(), [](const TMemoryDisk::TEvent& event) {
        return event.Kind == TMemoryDisk::TEventKind::FlushFolder;
    });
    ASSERT_NE(named, log.end());
    const auto fresh = initial.Killed(log, static_cast<std::size_t>(named - log.begin()) + 1);
    const std::string record = OnlyRecord(*fresh);
    ASSERT_FALSE(record.empty());
    const TBytes header = fresh->Content(record);
    ASSERT_EQ(header.size(), 1024u) << "a header of two sectors";
    const TReferenceLayout reference(key);
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "torn: the first sector alone" : "torn: a second sector of zeros");
        TBytes torn = header;
        if (cut) {
            torn.resize(512);
        } else {
            std::fill(torn.begin() + 512, torn.end(), 0);
        }
        for (const TCipherDirection command : Directions) {
            const auto disk = fresh->Copy();
            disk->SetContent(record, torn);
            const TRewriteResult result =
                Rewrite(*disk, key, command, nullptr, RecordVersion, path);
            EXPECT_EQ(result.Outcome, TRewriteOutcome::Completed) << result.Error;
            EXPECT_TRUE(SameBytes(disk->Content(path), command == TCipherDirection::Encrypt
                                                           ? reference.Encrypt(original)
                                                           : reference.Decrypt(original)));
            EXPECT_TRUE(Records(*disk).empty());
        }
    }
    const auto killed = KilledAfterWindows(initial, log, 3, path);
    const TBytes whole = killed->Content(record);
    ASSERT_GT(whole.size(), header.size());
    for (const bool zeroed : {true, false}) {
        SCOPED_TRACE(zeroed ? "damaged: a second sector of zeros" : "damaged: a flipped path byte");
        TBytes damaged = whole;
        if (zeroed) {
            std::fill(damaged.begin() + 512, damaged.begin() + 1024, 0);
        } else {
            damaged[600] ^= 1;
        }
        for (const TCipherDirection command : Directions) {
            const auto disk = killed->Copy();
            disk->SetContent(record, damaged);
            EXPECT_EQ(Rewrite(*disk, key, command, nullptr, RecordVersion, path).Outcome,
                      TRewriteOutcome::Damaged);
            EXPECT_TRUE(SameBytes(disk->Content(path), killed->Content(path)));
            EXPECT_TRUE(SameBytes(disk->Content(record), damaged));
        }
    }
}

// --- one rewrite per file ---------------------------------------------------------------------

// Holds the first thread that comes to Here() until Release(), so that a test acts while that
// thread stands at a chosen point of its work; every later comer passes.
class TFirstComerHold {
  public:
    void Here() {
        std::unique_lock guard(Lock);
        if (!Held) {
            Held = true;
            Changed.notify_all();
            Changed.wait(guard, [&] { return Released; });
        }
    }
    void WaitUntilHeld() {
        std::unique_lock guard(Lock);
        Changed.wait(guard, [&] { return Held; });
    }
    void Release() {
        {
            const std::lock_guard guard(Lock);
            Released = true;
        }
        Changed.notify_all();
    }

  private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool Held = false, Released = false;  // under Lock
};

// A second rewrite of a file that a first one holds changes nothing and says so; the first is
// held by the disk at its first data write until the second has ended.
TEST(RewriteLockTest, ASecondRewriteOfAHeldFileIsRefusedAndTheFirstCompletes) {
    for (const TCipherDirection second : {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
        const TBytes original = RandomBytes(5 * TestWindowBytes + 9, 51);
        const TSHA1Digest key = PasswordKey("clave");
        TMemoryDisk disk;
        disk.AddFile(DataFile, original);
        TFirstComerHold hold;
        TUnfinishedList listed;
        disk.BeforeEvent = [&](const TMemoryDisk::TEvent& event) {
            if (event.Kind == TMemoryDisk::TEventKind::Write && event.Name == DataFile) {
                hold.Here();
            }
        };
        TRewriteResult first{TRewriteOutcome::NotOpened, {}};
        std::thread firstRun([&] { first = Rewrite(disk, key, TCipherDirection::Encrypt); });
        hold.WaitUntilHeld();
        const TRewriteResult secondResult = Rewrite(disk, key, second);
        {
            TMemoryFileSystem files(disk);
            listed = UnfinishedRewrites(MemoryOptions(files), 10);
            const auto forgotten = ForgetRewrite(DataFile, nullptr, true, MemoryOptions(files));
            EXPECT_EQ(forgotten.Outcome, TForgetOutcome::Busy);
            EXPECT_EQ(UnfinishedRewriteOf(DataFile, MemoryOptions(files))->State,
                      TRecordState::Live);
        }
        hold.Release();
        firstRun.join();
        EXPECT_EQ(secondResult.Outcome, TRewriteOutcome::Busy) << DirectionName(second);
        EXPECT_TRUE(listed.Shown.empty()) << "a live rewrite listed as unfinished";
        EXPECT_EQ(first.Outcome, TRewriteOutcome::Completed) << first.Error;
        EXPECT_TRUE(SameBytes(disk.Content(DataFile), TReferenceLayout(key).Encrypt(original)));
        EXPECT_TRUE(Records(disk).empty());
    }
}

// The file's own lock alone keeps a second rewrite away: the first is held before its record
// exists, so that no record's lock can refuse the second, which comes by the same path or by a
// second name of the file.
TEST(RewriteLockTest, TheFilesOwnLockRefusesASecondRewriteBeforeAnyRecordExists) {
    for (const char* second : {DataFile, "link"}) {
        SCOPED_TRACE(second);
        const TBytes original = RandomBytes(5 * TestWindowBytes + 9, 52);
        const TSHA1Digest key = PasswordKey("clave");
        TMemoryDisk disk;
        disk.AddFile(DataFile, original);
        disk.Link(DataFile, "link");
        TFirstComerHold hold;
        disk.BeforeEvent = [&](const TMemoryDisk::TEvent& event) {
            if (event.Kind == TMemoryDisk::TEventKind::Create) {
                hold.Here();
            }
        };
        TRewriteResult first{TRewriteOutcome::NotOpened, {}};
        std::thread firstRun([&] { first = Rewrite(disk, key, TCipherDirection::Encrypt); });
        hold.WaitUntilHeld();
        EXPECT_TRUE(Records(disk).empty());
        const TRewriteResult secondResult =
            Rewrite(disk, key, TCipherDirection::Decrypt, nullptr, RecordVersion, second);
        hold.Release();
        firstRun.join();
        EXPECT_EQ(secondResult.Outcome, TRewriteOutcome::Busy);
        EXPECT_EQ(first.Outcome, TRewriteOutcome::Completed) << first.Error;
        EXPECT_TRUE(SameBytes(disk.Content(DataFile), TReferenceLayout(key).Encrypt(original)));
        EXPECT_TRUE(Records(disk).empty());
    }
}

// A new record is out of sight until its owner holds it: a list that starts the moment the record's
// file is created, and would be held in its first read of a record, finds none to read, and the
// run goes on unhindered. A record made in place would be read, under the list's shared lock,
// while its owner took its exclusive one.
TEST(RewriteLockTest, ANewRecordIsOutOfSightUntilItsOwnerHoldsIt) {
    TMemoryDisk disk;
    disk.AddFile(DataFile, RandomBytes(3 * TestWindowBytes, 57));
    std::mutex lock;
    std::condition_variable changed;
    std::thread::id listerId;
    bool started = false, listerHeld = false, listerDone = false, released = false;
    std::thread lister;
    disk.BeforeRead = [&](const std::string& name, std::int64_t) {
        std::unique_lock guard(lock);
        if (IsRecord(name) && std::this_thread::get_id() == listerId) {
            listerHeld = true;
            changed.notify_all();
            changed.wait(guard, [&] { return released; });
        }
    };
    disk.AfterEvent = [&](const TMemoryDisk::TEvent& event) {
        std::unique_lock guard(lock);
        if (event.Kind != TMemoryDisk::TEventKind::Create || !IsRecord(event.Name) || started) {
            return;
        }
        started = true;
        lister = std::thread([&] {
            {
                const std::lock_guard guardLister(lock);
                listerId = std::this_thread::get_id();
            }
            TMemoryFileSystem files(disk);
            UnfinishedRewrites(MemoryOptions(files), 10);
            const std::lock_guard guardLister(lock);
            listerDone = true;
            changed.notify_all();
        });
        changed.wait(guard, [&] { return listerHeld || listerDone; });
    };
    const TRewriteResult result = Rewrite(disk, PasswordKey("clave"), TCipherDirection::Encrypt);
    {
        const std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    if (lister.joinable()) {
        lister.join();
    }
    disk.BeforeRead = nullptr;
    disk.AfterEvent = nullptr;
    EXPECT_TRUE(started);
    EXPECT_FALSE(listerHeld) << "a list read the record before its owner held it";
    EXPECT_EQ(result.Outcome, TRewriteOutcome::Completed) << result.Error;
}

// A list of the records, taken at every step of a rewrite, never shows the rewrite's record as
// unfinished: the record is visible only once its owner holds it, and its name goes before its
// lock does.
TEST(RewriteLockTest, ARunsRecordIsNeverListedAsUnfinished) {
    for (const TCipherDirection direction : Directions) {
        SCOPED_TRACE(DirectionName(direction));
        TMemoryDisk disk;
        disk.AddFile(DataFile, RandomBytes(5 * TestWindowBytes + 9, 53));
        std::mutex lock;
        int listings = 0;
        std::vector<std::string> seen;
        const auto list = [&](const TMemoryDisk::TEvent&) {
            TMemoryFileSystem files(disk);
            const TUnfinishedList listed = UnfinishedRewrites(MemoryOptions(files), 10);
            const std::lock_guard guard(lock);
            ++listings;
            for (const TUnfinishedRewrite& file : listed.Shown) {
                seen.push_back(file.Path);
            }
        };
        disk.BeforeEvent = list;
        disk.AfterEvent = list;
        const TRewriteResult result = Rewrite(disk, PasswordKey("clave"), direction);
        disk.BeforeEvent = nullptr;
        disk.AfterEvent = nullptr;
        EXPECT_EQ(result.Outcome, TRewriteOutcome::Completed) << result.Error;
        EXPECT_GT(listings, 20);
        EXPECT_TRUE(seen.empty()) << seen.size() << " listings showed the live record";
    }
}

// A resume waits out a list that holds the record's shared lock while it reads: the list is
// held inside its read until the resume has been refused the exclusive lock and has looked again.
TEST_F(TInterruptedTest, AListReadingTheRecordDoesNotMakeAResumeBusy) {
    const std::string record = OnlyRecord(*Disk);
    ASSERT_FALSE(record.empty());
    TFirstComerHold listHold;
    std::mutex lock;
    int resumeOpens = 0;  // under lock
    Disk->BeforeRead = [&](const std::string& name, std::int64_t) {
        if (name == record) {
            listHold.Here();
        }
    };
    TUnfinishedList listed;
    std::thread lister([&] {
        TMemoryFileSystem files(*Disk);
        listed = UnfinishedRewrites(MemoryOptions(files), 10);
    });
    listHold.WaitUntilHeld();
    // The resume opens the record, is refused its lock, and opens it again to look who holds it.
    TWatchedFiles files(*Disk, [&](const std::string& path) {
        if (path != record) {
            return;
        }
        const std::lock_guard guard(lock);
        if (++resumeOpens == 2) {
            listHold.Release();
        }
    });
    TRewriteOptions options = MemoryOptions(files);
    const TRewriteResult result = RewriteFile(DataFile, Key, TCipherDirection::Encrypt, options);
    lister.join();
    Disk->BeforeRead = nullptr;
    EXPECT_EQ(result.Outcome, TRewriteOutcome::Completed) << result.Error;
    EXPECT_GE(resumeOpens, 2);
    EXPECT_TRUE(SameBytes(Disk->Content(DataFile), TReferenceLayout(Key).Encrypt(Original)));
    ASSERT_EQ(listed.Shown.size(), 1u);
    EXPECT_EQ(listed.Shown[0].State, TRecordState::Unfinished);
}

// --- a record consumed only by its own file ---------------------------------------------------

// Killed mid-rewrite, the file is renamed in its folder (it keeps its identity) and a fresh copy of
// the original put at its old path: the copy, on the same volume as the record names, is another
// file. Its command goes on as for a file without a record and says so, leaving the record to
// the file it belongs to, whose own command then finishes the work.
TEST(RewriteTakeoverTest, AnotherFilesRecordAtTheSamePathIsLeftToIt) {
    for (const TCipherDirection direction : Directions) {
        SCOPED_TRACE(DirectionName(direction));
        const TSHA1Digest key = PasswordKey("clave");
        const TBytes original = RandomBytes(6 * TestWindowBytes + 300, 54);
        const TReferenceLayout reference(key);
        const TBytes result = direction == TCipherDirection::Encrypt ? reference.Encrypt(original)
                                                                     : reference.Decrypt(original);
        TMemoryDisk initial;
        initial.AddFile(DataFile, original);
        const auto run = initial.Copy();
        ASSERT_EQ(Rewrite(*run, key, direction).Outcome, TRewriteOutcome::Completed);
        const auto disk = KilledAfterWindows(initial, run->Log(), 3);
        const std::string record = OnlyRecord(*disk);
        ASSERT_FALSE(record.empty());
        disk->Move(DataFile, "file.moved");
        disk->AddFile(DataFile, original);
        const TBytes recordBytes = disk->Content(record);

        const TRewriteResult copy = Rewrite(*disk, key, direction);
        EXPECT_EQ(copy.Outcome, TRewriteOutcome::Completed) << copy.Error;
        EXPECT_TRUE(copy.OthersRecordLeft);
        EXPECT_TRUE(SameBytes(disk->Content(DataFile), result));
        EXPECT_TRUE(SameBytes(disk->Content(record), recordBytes));
        {
            TMemoryFileSystem files(*disk);
            EXPECT_FALSE(UnfinishedRewriteOf(DataFile, MemoryOptions(files)).has_value());
            const auto moved = UnfinishedRewriteOf("file.moved", MemoryOptions(files));
            ASSERT_TRUE(moved.has_value());
            EXPECT_EQ(moved->State, TRecordState::Unfinished);
            EXPECT_EQ(UnfinishedRewrites(MemoryOptions(files), 10).Shown.size(), 1u);
        }
        const TRewriteResult own =
            Rewrite(*disk, key, direction, nullptr, RecordVersion, "file.moved");
        EXPECT_EQ(own.Outcome, TRewriteOutcome::Completed) << own.Error;
        EXPECT_FALSE(own.OthersRecordLeft);
        EXPECT_TRUE(SameBytes(disk->Content("file.moved"), result));
        EXPECT_TRUE(Records(*disk).empty());
    }
}

// --- completion is completion -------------------------------------------------------------------

// The record cannot be removed once the file's data are on the disk (a records folder made
// immutable meanwhile, say): the work stands, done or undone, and says that the record is left;
// the record fits the file, so that either command later leaves it right and removes it.
TEST(RewriteCompletionTest, ARecordThatWillNotGoLeavesTheWorkAsItEnded) {
    for (const TCipherDirection direction : Directions) {
        for (const bool cancel : {false, true}) {
            SCOPED_TRACE(std::string(DirectionName(direction)) + (cancel ? " cancelled" : ""));
            const TSHA1Digest key = PasswordKey("clave");
            const TBytes original = ContentBytes(TContent::Sparse, 8 * TestWindowBytes + 5, 55);
            const TReferenceLayout reference(key);
            const TBytes result = direction == TCipherDirection::Encrypt
                                      ? reference.Encrypt(original)
                                      : reference.Decrypt(original);
            TMemoryDisk disk;
            disk.AddFile(DataFile, original);
            TProgress progress;
            int dataWrites = 0;
            disk.BeforeEvent = [&](const TMemoryDisk::TEvent& event) {
                if (event.Kind == TMemoryDisk::TEventKind::Remove && IsRecord(event.Name)) {
                    throw TFileError(EPERM, "Operation not permitted");
                }
                if (cancel && event.Kind == TMemoryDisk::TEventKind::Write &&
                    event.Name == DataFile && ++dataWrites == 3) {
                    progress.RequestCancel();
                }
            };
            const TRewriteResult ended = Rewrite(disk, key, direction, &progress);
            disk.BeforeEvent = nullptr;
            EXPECT_EQ(ended.Outcome,
                      cancel ? TRewriteOutcome::Cancelled : TRewriteOutcome::Completed);
            EXPECT_TRUE(ended.RecordLeft);
            EXPECT_EQ(ended.RecordError, "Operation not permitted");
            const TBytes& expected = cancel ? original : result;
            EXPECT_TRUE(SameBytes(disk.Content(DataFile), expected));
            ASSERT_EQ(Records(disk).size(), 1u);
            for (const TCipherDirection later : Directions) {
                const auto copy = disk.Copy();
                const TRewriteResult again = Rewrite(*copy, key, later);
                EXPECT_EQ(again.Outcome, TRewriteOutcome::Completed) << again.Error;
                EXPECT_FALSE(again.RecordLeft);
                EXPECT_TRUE(
                    SameBytes(copy->Content(DataFile), later == direction ? result : original));
                EXPECT_TRUE(Records(*copy).empty());
            }
        }
    }
}

// --- records of the format of the release before --------------------------------------------

// A record of version 1, as the release before this one writes it, is still followed: every cut
// of a run that writes one recovers by either command to one side or the other.
class TOldRecordTest : public testing::TestWithParam<TCipherDirection> {};

TEST_P(TOldRecordTest, EveryCutOfARunThatWroteOneRecovers) {
    const TCrashTrial trial = MakeTrial(5 * TestWindowBytes + 300, GetParam(), 3);
    TMemoryDisk initial;
    initial.AddFile(DataFile, trial.Original);
    const auto run = initial.Copy();
    ASSERT_EQ(Rewrite(*run, trial.Key, trial.Direction, nullptr, OldRecordVersion).Outcome,
              TRewriteOutcome::Completed);
    const auto log = run->Log();
    const auto header = std::find_if(log.begin(), log.end(), [](const TMemoryDisk::TEvent& event) {
        return event.Kind == TMemoryDisk::TEventKind::Write && IsRecord(event.Name);
    });
    ASSERT_NE(header, log.end());
    ASSERT_EQ(header->Bytes.at(8), OldRecordVersion) << "the record written is of version 1";
    for (std::size_t cut = 0; cut <= log.size(); ++cut) {
        for (const TCrashPattern pattern :
             {TCrashPattern::AllDropped, TCrashPattern::AllKept, TCrashPattern::EvenSectorsKept,
              TCrashPattern::Random1}) {
            SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(log.size()) +
                         " events, " + PatternName(pattern));
            ExpectRecovers(*initial.Crashed(log, cut, pattern), trial, false);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, TOldRecordTest, testing::ValuesIn(Directions),
                         [](const testing::TestParamInfo<TCipherDirection>& info) {
                             return DirectionName(info.param);
                         });

// Version 1's check folds a sector of zeros, of 0xFF or of a repeated 32 bytes to the same value
// as its decryption under any key, so a Decrypt that such a record guards leaves sectors whose
// two sides it cannot tell apart. Killed at every point of one, the record is then refused with
// nothing changed, or followed to the right bytes; never to wrong ones. Some kills leave such
// sectors: the hazard is met.
TEST(OldRecordTest, SectorsItCannotTellApartAreRefusedNotGuessed) {
    for (const TContent content : {TContent::Zeros, TContent::Ones, TContent::Pattern}) {
        SCOPED_TRACE(ContentName(content));
        const TCrashTrial trial =
            MakeTrial(5 * TestWindowBytes + 300, TCipherDirection::Decrypt, 4, content);
        TMemoryDisk initial;
        initial.AddFile(DataFile, trial.Original);
        const auto run = initial.Copy();
        ASSERT_EQ(Rewrite(*run, trial.Key, trial.Direction, nullptr, OldRecordVersion).Outcome,
                  TRewriteOutcome::Completed);
        const auto log = run->Log();
        int refused = 0;
        for (std::size_t kill = 0; kill <= log.size(); ++kill) {
            const auto killed = initial.Killed(log, kill);
            if (!HasValidRecord(*killed)) {
                // Before the record or after its removal: whole, one side or the other.
                const TBytes found = killed->Content(DataFile);
                ASSERT_TRUE(found == trial.Original || found == trial.Result);
                continue;
            }
            for (const TCipherDirection repair : Directions) {
                SCOPED_TRACE("killed after " + std::to_string(kill) + ", repaired by " +
                             DirectionName(repair));
                const auto disk = killed->Copy();
                const TRewriteResult result = Rewrite(*disk, trial.Key, repair);
                if (result.Outcome == TRewriteOutcome::Ambiguous) {
                    ++refused;
                    EXPECT_EQ(disk->Names(), killed->Names());
                    EXPECT_TRUE(SameBytes(disk->Content(DataFile), killed->Content(DataFile)));
                    continue;
                }
                ASSERT_EQ(result.Outcome, TRewriteOutcome::Completed) << result.Error;
                ASSERT_TRUE(SameBytes(disk->Content(DataFile),
                                      repair == trial.Direction ? trial.Result : trial.Original));
            }
        }
        EXPECT_GT(refused, 0);
    }
}

// --- a record found by the path it names -----------------------------------------------------

// The file's identity changed between the kill and the repair, as a device numbered anew does:
// the record that names its path and length repairs it; a file of the same path and length
// that does not fit the record is refused.
TEST_F(TInterruptedTest, ARecordIsFoundByItsPathWhenTheIdentityChanged) {
    Disk->Renumber(DataFile);
    {
        const auto disk = Disk->Copy();
        TMemoryFileSystem files(*disk);
        ASSERT_TRUE(UnfinishedRewriteOf(DataFile, MemoryOptions(files)).has_value());
        EXPECT_EQ(Rewrite(*disk, Key, TCipherDirection::Encrypt).Outcome,
                  TRewriteOutcome::Completed);
        EXPECT_TRUE(SameBytes(disk->Content(DataFile), TReferenceLayout(Key).Encrypt(Original)));
        EXPECT_TRUE(Records(*disk).empty());
    }
    Disk->SetContent(DataFile, RandomBytes(Original.size(), 12));
    const auto before = Snapshot();
    for (const TCipherDirection direction :
         {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
        EXPECT_EQ(Rewrite(*Disk, Key, direction).Outcome, TRewriteOutcome::Changed);
        EXPECT_EQ(Snapshot(), before);
    }
}

// --- forgetting a record ----------------------------------------------------------------------

TEST_F(TInterruptedTest, ARecordIsForgottenOnlyWhenTheFileNoLongerFitsItOrWhenForced) {
    TMemoryFileSystem files(*Disk);
    const TRewriteOptions options = MemoryOptions(files);
    // The file still fits: kept, also when the sectors are asked, unless forced.
    EXPECT_EQ(ForgetRewrite(DataFile, nullptr, false, options).Outcome, TForgetOutcome::StillFits);
    EXPECT_EQ(ForgetRewrite(DataFile, &Key, false, options).Outcome, TForgetOutcome::StillFits);
    EXPECT_EQ(Snapshot(), Before);
    // One byte changed in a window the record describes: only the sectors can tell.
    TBytes changed = Disk->Content(DataFile);
    changed[100] ^= 1;
    Disk->SetContent(DataFile, changed);
    EXPECT_EQ(ForgetRewrite(DataFile, nullptr, false, options).Outcome, TForgetOutcome::StillFits);
    // Another key cannot tell that the file left its record, as the rewrite refuses that key.
    const TSHA1Digest other = PasswordKey("otra");
    EXPECT_EQ(ForgetRewrite(DataFile, &other, false, options).Outcome,
              TForgetOutcome::WrongPassword);
    EXPECT_FALSE(Records(*Disk).empty());
    EXPECT_EQ(ForgetRewrite(DataFile, &Key, false, options).Outcome, TForgetOutcome::Forgotten);
    EXPECT_TRUE(Records(*Disk).empty());
    EXPECT_EQ(ForgetRewrite(DataFile, nullptr, true, options).Outcome, TForgetOutcome::NoRecord);
    // The file away freshly encrypts, as it has no record now.
    EXPECT_EQ(Rewrite(*Disk, Key, TCipherDirection::Encrypt).Outcome, TRewriteOutcome::Completed);
}

TEST_F(TInterruptedTest, TheRecordOfAFileThatIsGoneOrAnotherLengthIsForgotten) {
    {
        const auto disk = Disk->Copy();
        disk->SetContent(DataFile, RandomBytes(100, 13));
        TMemoryFileSystem files(*disk);
        EXPECT_EQ(ForgetRewrite(DataFile, nullptr, false, MemoryOptions(files)).Outcome,
                  TForgetOutcome::Forgotten);
        EXPECT_TRUE(Records(*disk).empty());
    }
    {
        const auto disk = Disk->Copy();
        TMemoryFileSystem files(*disk);
        files.Remove(DataFile);
        EXPECT_EQ(ForgetRewrite(DataFile, nullptr, false, MemoryOptions(files)).Outcome,
                  TForgetOutcome::Forgotten);
        EXPECT_TRUE(Records(*disk).empty());
    }
}

// --- the record removed under a run ----------------------------------------------------------

// The records folder loses the record while an Encrypt runs, after its second window's data were
// written: the run notices at its next flush, writes the record anew from what it holds, and
// undoes. The disk holds the read of the fourth window until then, so that a flush follows. Every
// kill or power cut of that run from the new record on recovers too.
TEST(RewriteRecordLostTest, ARunWhoseRecordIsRemovedUndoesUnderARecordWrittenAnew) {
    const TSHA1Digest key = PasswordKey("clave");
    const TBytes original = RandomBytes(5 * TestWindowBytes + 33, 61);
    TMemoryDisk initial;
    initial.AddFile(DataFile, original);
    const auto run = initial.Copy();
    std::mutex lock;
    std::condition_variable changed;
    int dataWrites = 0;
    bool removed = false;
    run->AfterEvent = [&](const TMemoryDisk::TEvent& event) {
        if (event.Kind != TMemoryDisk::TEventKind::Write || event.Name != DataFile) {
            return;
        }
        const std::lock_guard guard(lock);
        if (++dataWrites == 2) {
            for (const std::string& name : run->Names()) {
                if (name.ends_with(".rewrite")) {
                    run->Remove(name);
                }
            }
            removed = true;
            changed.notify_all();
        }
    };
    run->BeforeRead = [&](const std::string& name, std::int64_t position) {
        if (name == DataFile && position == 3 * TestWindowBytes) {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return removed; });
        }
    };
    const TRewriteResult result = Rewrite(*run, key, TCipherDirection::Encrypt);
    run->AfterEvent = nullptr;
    run->BeforeRead = nullptr;
    EXPECT_EQ(result.Outcome, TRewriteOutcome::FailedUndone);
    EXPECT_NE(result.Error.find("registro"), std::string::npos) << result.Error;
    EXPECT_TRUE(SameBytes(run->Content(DataFile), original));
    EXPECT_TRUE(Records(*run).empty());
    const TCrashTrial trial{key, TCipherDirection::Encrypt, original,
                            TReferenceLayout(key).Encrypt(original)};
    // Between the removal and the record's new name on the disk nothing can recover the file;
    // from then on every cut can.
    const auto log = run->Log();
    const auto removal = std::find_if(log.begin(), log.end(), [](const TMemoryDisk::TEvent& e) {
        return e.Kind == TMemoryDisk::TEventKind::Remove;
    });
    const auto anew = std::find_if(removal, log.end(), [](const TMemoryDisk::TEvent& e) {
        return e.Kind == TMemoryDisk::TEventKind::Create;
    });
    const auto named = std::find_if(anew, log.end(), [](const TMemoryDisk::TEvent& e) {
        return e.Kind == TMemoryDisk::TEventKind::FlushFolder;
    });
    ASSERT_NE(named, log.end()) << "the record was not written anew";
    for (auto cut = static_cast<std::size_t>(named - log.begin()) + 1; cut <= log.size(); ++cut) {
        for (const TCrashPattern pattern :
             {TCrashPattern::AllDropped, TCrashPattern::AllKept, TCrashPattern::EvenSectorsKept}) {
            SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(log.size()) +
                         " events, " + PatternName(pattern));
            const auto crashed = initial.Crashed(log, cut, pattern);
            ExpectRecovers(*crashed, trial, false);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(RewriteRecordTest, HoldsNoPlainTextOfTheFile) {
    // A file of one repeated plain sector: any 8 plain bytes in a row would show in the record.
    TBytes plain(5 * TestWindowBytes);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<std::uint8_t>(i % 251 + 1);
    }
    TMemoryDisk initial;
    initial.AddFile(DataFile, plain);
    const auto run = initial.Copy();
    ASSERT_EQ(Rewrite(*run, PasswordKey("clave"), TCipherDirection::Encrypt).Outcome,
              TRewriteOutcome::Completed);
    const auto log = run->Log();
    const auto crashed = initial.Crashed(log, log.size() - 3, TCrashPattern::AllKept);
    const auto names = Records(*crashed);
    ASSERT_EQ(names.size(), 1u);
    const TBytes record = crashed->Content(std::string(RecordFolder) + "/" + names[0]);
    for (std::size_t at = 0; at + 8 <= plain.size(); at += 97) {
        EXPECT_EQ(
            std::search(record.begin(), record.end(), plain.begin() + at, plain.begin() + at + 8),
            record.end())
            << "plain bytes at " << at;
    }
}

// --- the record's format --------------------------------------------------------------------

TRecordHeader TestHeader(std::uint32_t version, std::uint64_t index, const std::string& path) {
    TRecordHeader header;
    header.Version = version;
    header.Length = 1 << 20;
    header.Identity = {7, index};
    header.WindowSectors = TestWindowSectors;
    header.Path = path;
    header.Salt = NewRecordSalt(header.Identity, path);
    EncodeHeader(header);
    return header;
}

// The two sides of a sector, for files that repeat one block: a sector of the file as it stands
// and its decryption under a key, which for zeros, 0xFF and the 32-byte pattern repeats one block
// of its own. Version 2's check tells them apart wherever the sector stands and whatever the
// record's salt; version 1's folds both to the same value, which is the hazard the walk guards
// against by testing both sides. The check is never zero, and differs from place to place.
TEST(RecordFormatTest, TheSectorCheckTellsTheSidesOfRepeatingContentApart) {
    const TReferenceLayout reference(PasswordKey("clave"));
    for (const TContent content : AllDirectionsAndContents() | std::views::values) {
        SCOPED_TRACE(ContentName(content));
        const TBytes cipher = ContentBytes(content, 64 * 512, 5);
        const TBytes plain = reference.Decrypt(cipher);
        for (std::uint64_t file = 1; file <= 3; ++file) {
            const TRecordHeader header = TestHeader(RecordVersion, file, "file");
            const TRecordHeader old = TestHeader(OldRecordVersion, file, "file");
            std::set<std::uint64_t> checks;
            int oldAlike = 0;
            // The first sector's plain side differs from the rest by the chain it starts from.
            for (std::int64_t s = 1; s < 64; ++s) {
                const std::uint8_t* c = cipher.data() + s * 512;
                const std::uint8_t* p = plain.data() + s * 512;
                const std::uint64_t check = SectorCheck(header, s, c, 512);
                EXPECT_NE(check, SectorCheck(header, s, p, 512)) << "sector " << s;
                EXPECT_NE(check, 0u);
                checks.insert(check);
                oldAlike += SectorCheck(old, s, c, 512) == SectorCheck(old, s, p, 512);
            }
            EXPECT_EQ(checks.size(), 63u) << "two places gave one check";
            // Random bytes never, the zero runs of a disk image often, the rest always.
            if (content == TContent::Random) {
                EXPECT_EQ(oldAlike, 0);
            } else if (content == TContent::Sparse) {
                EXPECT_GT(oldAlike, 0);
            } else {
                EXPECT_EQ(oldAlike, 63);
            }
        }
    }
    // The file's last sector, shorter than 512 bytes, is checked as it is, not as zeros past it.
    const TRecordHeader header = TestHeader(RecordVersion, 1, "file");
    const TBytes bytes(512, 0);
    EXPECT_NE(SectorCheck(header, 3, bytes.data(), 100), SectorCheck(header, 3, bytes.data(), 101));
    EXPECT_NE(SectorCheck(header, 3, bytes.data(), 100), SectorCheck(header, 3, bytes.data(), 512));
}

// Version 2's key check is drawn from the record's salt and its file's identity: two records under
// one password, of two files or of one file twice, do not share it, so a record tells nothing of
// the password of another. Version 1's depended on the key alone.
TEST(RecordFormatTest, TheKeyCheckIsTheRecordsOwn) {
    TTwofishContext context{};
    KeyFileContext(context, PasswordKey("clave"));
    const TTwofishBlock z = context.IV;
    TwofishBurn(context);
    const std::uint32_t first = KeyCheck(TestHeader(RecordVersion, 1, "a"), z);
    EXPECT_NE(first, KeyCheck(TestHeader(RecordVersion, 2, "b"), z));
    EXPECT_NE(first, KeyCheck(TestHeader(RecordVersion, 1, "a"), z));
    EXPECT_EQ(KeyCheck(TestHeader(OldRecordVersion, 1, "a"), z),
              KeyCheck(TestHeader(OldRecordVersion, 2, "b"), z));
}

// Every header reads back as written, in either version; a record's name gives back its identity
// and its path's hash, and version 1's its identity alone.
TEST(RecordFormatTest, HeadersAndNamesReadBackAsWritten) {
    for (const std::uint32_t version : {OldRecordVersion, RecordVersion}) {
        for (const std::size_t pathLength : {1, 400, 500, 3000}) {
            TRecordHeader header = TestHeader(version, 9, std::string(pathLength, 'p'));
            header.Direction = TCipherDirection::Decrypt;
            header.KeyCheck = 0x12345678;
            const std::vector<std::uint8_t> bytes = EncodeHeader(header);
            const TDecodedHeader decoded =
                DecodeHeader(bytes, static_cast<std::int64_t>(bytes.size()) + 512);
            ASSERT_EQ(decoded.State, THeaderState::Valid) << version << " " << pathLength;
            EXPECT_EQ(decoded.Header.Path, header.Path);
            EXPECT_EQ(decoded.Header.Version, version);
            EXPECT_EQ(decoded.Header.KeyCheck, header.KeyCheck);
            EXPECT_EQ(decoded.Header.Direction, TCipherDirection::Decrypt);
            EXPECT_EQ(decoded.Header.Size, static_cast<std::int64_t>(bytes.size()));
            EXPECT_EQ(decoded.Header.Salt == header.Salt, version == RecordVersion);
            const auto peek = PeekHeader(bytes);
            ASSERT_TRUE(peek.has_value());
            EXPECT_EQ(peek->Path, header.Path);
            EXPECT_EQ(peek->Identity, header.Identity);
        }
    }
    const TFileIdentity identity{0x1234, 0xABCDEF};
    const auto parts = ParseRecordName(RecordName(identity, "/a/b"));
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->Identity, identity);
    EXPECT_EQ(parts->PathHash, RecordPathHash("/a/b"));
    const auto old = ParseRecordName(OldRecordName(identity));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->Identity, identity);
    EXPECT_FALSE(old->PathHash.has_value());
    for (const char* name :
         {"notes.txt", "x.rewrite", "0000000000001234-0000000000abcdef.rewrite.new",
          "000000000000123g-0000000000abcdef.rewrite"}) {
        EXPECT_FALSE(ParseRecordName(name).has_value()) << name;
    }
}

// No sector that version 2 writes is all zero, so a blank one was never written: a record of a
// file of zeros, a header of two sectors, and blocks of three, as a kill just before its removal
// leaves it.
TEST(RecordFormatTest, NoSectorOfARecordAsWrittenIsBlank) {
    const std::string path = std::string(DataFile) + std::string(600, 'z');
    TMemoryDisk initial;
    initial.AddFile(path, TBytes(20 * WideWindowSectors * 512 + 77, 0));
    for (const TCipherDirection direction : Directions) {
        const auto run = initial.Copy();
        TMemoryFileSystem files(*run);
        TRewriteOptions options = MemoryOptions(files);
        options.WindowSectors = WideWindowSectors;
        ASSERT_EQ(RewriteFile(path, PasswordKey("clave"), direction, options).Outcome,
                  TRewriteOutcome::Completed);
        const auto log = run->Log();
        const auto removal = std::find_if(log.begin(), log.end(), [](const TMemoryDisk::TEvent& e) {
            return e.Kind == TMemoryDisk::TEventKind::Remove;
        });
        const auto killed = initial.Killed(log, static_cast<std::size_t>(removal - log.begin()));
        const TBytes record = killed->Content(OnlyRecord(*killed));
        ASSERT_EQ(record.size() % 512, 0u);
        // The last window's 77 bytes take one sector, and their block one sector too.
        ASSERT_EQ(record.size(), 1024 + 20 * WideBlockBytes + 512);
        for (std::size_t at = 0; at < record.size(); at += 512) {
            EXPECT_FALSE(std::all_of(record.begin() + static_cast<std::ptrdiff_t>(at),
                                     record.begin() + static_cast<std::ptrdiff_t>(at + 512),
                                     [](std::uint8_t byte) { return byte == 0; }))
                << DirectionName(direction) << ": sector " << at / 512;
        }
    }
}

// --- what the lists say ----------------------------------------------------------------------

// The lists read a record's blocks too, and say of it what the commands will find: a damaged
// block makes the record damaged; a record with nothing past its header is not listed at all,
// and the commands remove it and work afresh, as no byte of its file changed.
TEST_F(TInterruptedTest, TheListsJudgeTheBlocksAsTheCommandsDo) {
    const std::string record = OnlyRecord(*Disk);
    ASSERT_FALSE(record.empty());
    const TBytes bytes = Disk->Content(record);
    {
        const auto disk = Disk->Copy();
        TBytes damaged = bytes;
        damaged[BlockAt(1) + 16 + 5] ^= 0x10;
        disk->SetContent(record, damaged);
        TMemoryFileSystem files(*disk);
        const auto listed = UnfinishedRewrites(MemoryOptions(files), 10).Shown;
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].State, TRecordState::Damaged);
        EXPECT_EQ(UnfinishedRewriteOf(DataFile, MemoryOptions(files))->State,
                  TRecordState::Damaged);
        EXPECT_EQ(Rewrite(*disk, Key, TCipherDirection::Encrypt).Outcome, TRewriteOutcome::Damaged);
    }
    {
        const auto disk = Disk->Copy();
        disk->SetContent(record, TBytes(bytes.begin(), bytes.begin() + HeaderBytes));
        disk->SetContent(DataFile, Original);
        TMemoryFileSystem files(*disk);
        EXPECT_TRUE(UnfinishedRewrites(MemoryOptions(files), 10).Shown.empty());
        EXPECT_FALSE(UnfinishedRewriteOf(DataFile, MemoryOptions(files)).has_value());
        const TRewriteResult result = Rewrite(*disk, Key, TCipherDirection::Decrypt);
        EXPECT_EQ(result.Outcome, TRewriteOutcome::Completed) << result.Error;
        EXPECT_TRUE(SameBytes(disk->Content(DataFile), TReferenceLayout(Key).Decrypt(Original)));
        EXPECT_TRUE(Records(*disk).empty());
    }
}

// With many records of other files in the folder, a file's own look-up opens none of them and
// reads the folder once for a whole run: only the names it would have are opened.
TEST(RewriteScaleTest, AFilesLookUpOpensNoRecordOfAnotherFile) {
    TMemoryDisk disk;
    const TBytes someRecord = [] {
        TMemoryDisk other;
        other.AddFile(DataFile, RandomBytes(3 * TestWindowBytes, 56));
        const auto run = other.Copy();
        Rewrite(*run, PasswordKey("clave"), TCipherDirection::Encrypt);
        const auto killed = KilledAfterWindows(other, run->Log(), 1);
        return killed->Content(OnlyRecord(*killed));
    }();
    for (std::uint64_t i = 0; i < 300; ++i) {
        const std::string name = "other" + std::to_string(i);
        disk.AddFile(std::string(RecordFolder) + "/" + RecordName({7, 1000 + i}, name), someRecord);
    }
    int recordOpens = 0;
    TWatchedFiles files(disk, [&](const std::string& path) { recordOpens += IsRecord(path); });
    TRecordListing listing;
    TRewriteOptions options = MemoryOptions(files);
    options.Listing = &listing;
    for (int i = 0; i < 20; ++i) {
        const std::string path = "file" + std::to_string(i);
        disk.AddFile(path, RandomBytes(1000, static_cast<std::uint32_t>(i)));
        EXPECT_FALSE(UnfinishedRewriteOf(path, options).has_value());
        const TRewriteResult result =
            RewriteFile(path, PasswordKey("clave"), TCipherDirection::Encrypt, options);
        EXPECT_EQ(result.Outcome, TRewriteOutcome::Completed) << result.Error;
    }
    EXPECT_EQ(files.Listings.load(), 1);
    // Each look-up tries the two names of the file's own record, and the rewrite its temporary
    // name; nothing else.
    EXPECT_LE(recordOpens, 20 * 5);
}

// --- cancel and a record that cannot be written ----------------------------------------------

TEST(RewriteCancelTest, ACancelPartWayUndoesAndRemovesTheRecord) {
    for (const auto& [direction, content] : AllDirectionsAndContents()) {
        SCOPED_TRACE(std::string(DirectionName(direction)) + " " + ContentName(content));
        const TBytes original = ContentBytes(content, 8 * TestWindowBytes + 5, 12);
        TMemoryDisk disk;
        disk.AddFile(DataFile, original);
        TProgress progress;
        int dataWrites = 0;
        disk.BeforeEvent = [&](const TMemoryDisk::TEvent& event) {
            if (event.Kind == TMemoryDisk::TEventKind::Write && event.Name == DataFile &&
                ++dataWrites == 3) {
                progress.RequestCancel();
            }
        };
        const TRewriteResult result = Rewrite(disk, PasswordKey("clave"), direction, &progress);
        EXPECT_EQ(result.Outcome, TRewriteOutcome::Cancelled) << result.Error;
        EXPECT_TRUE(SameBytes(disk.Content(DataFile), original));
        EXPECT_TRUE(Records(disk).empty());
        EXPECT_GE(dataWrites, 3);
        EXPECT_EQ(progress.Phase(), TProgress::TPhase::Undoing);
        EXPECT_EQ(progress.Done(), progress.Total());
    }
}

// An I/O error part-way, as a disk going bad does: the run undoes, whatever the file holds.
TEST(RewriteFailureTest, AWriteErrorPartWayIsUndone) {
    for (const auto& [direction, content] : AllDirectionsAndContents()) {
        SCOPED_TRACE(std::string(DirectionName(direction)) + " " + ContentName(content));
        const TBytes original = ContentBytes(content, 8 * TestWindowBytes + 5, 13);
        TMemoryDisk disk;
        disk.AddFile(DataFile, original);
        int dataWrites = 0;
        disk.BeforeEvent = [&](const TMemoryDisk::TEvent& event) {
            if (event.Kind == TMemoryDisk::TEventKind::Write && event.Name == DataFile &&
                ++dataWrites == 4) {
                throw TFileError(EIO, "Input/output error");
            }
        };
        const TRewriteResult result = Rewrite(disk, PasswordKey("clave"), direction);
        EXPECT_EQ(result.Outcome, TRewriteOutcome::FailedUndone) << result.Error;
        EXPECT_EQ(result.Error, "Input/output error");
        EXPECT_TRUE(SameBytes(disk.Content(DataFile), original));
        EXPECT_TRUE(Records(disk).empty());
    }
}

TEST(RewriteNoRecordTest, ARecordThatCannotBeWrittenLeavesTheFileUntouched) {
    const TBytes original = RandomBytes(3 * TestWindowBytes, 13);
    for (const auto failing :
         {TMemoryDisk::TEventKind::Create, TMemoryDisk::TEventKind::Write,
          TMemoryDisk::TEventKind::Flush, TMemoryDisk::TEventKind::FlushFolder}) {
        TMemoryDisk disk;
        disk.AddFile(DataFile, original);
        disk.BeforeEvent = [&](const TMemoryDisk::TEvent& event) {
            if (event.Kind == failing) {
                throw TFileError(28, "No space left on device");
            }
        };
        const TRewriteResult result =
            Rewrite(disk, PasswordKey("clave"), TCipherDirection::Encrypt);
        EXPECT_EQ(result.Outcome, TRewriteOutcome::NoRecord) << static_cast<int>(failing);
        EXPECT_EQ(result.Error, "No space left on device");
        EXPECT_EQ(disk.Content(DataFile), original);
        disk.BeforeEvent = nullptr;
        EXPECT_FALSE(HasValidRecord(disk));
    }
}

TEST(RewriteNoRecordTest, ARecordsFolderThatCannotBeMadeLeavesTheFileUntouched) {
    const TTempFolder dir;
    const TBytes original = RandomBytes(1000, 14);
    WriteBytes(dir / "file", original);
    WriteBytes(dir / "not-a-folder", {1});

    TRewriteOptions options;
    options.RecordFolder = (dir / "not-a-folder" / "rewrites").string();
    const TRewriteResult result =
        RewriteFile(dir / "file", PasswordKey("clave"), TCipherDirection::Encrypt, options);
    EXPECT_EQ(result.Outcome, TRewriteOutcome::NoRecord);
    EXPECT_EQ(result.Error, std::strerror(ENOTDIR));
    EXPECT_EQ(ReadBytes(dir / "file"), original);
}

}  // namespace
