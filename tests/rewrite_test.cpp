// The guarded rewrite on a disk in memory that is cut at every write and flush of the file and the
// record, with the unflushed writes lost or torn in several patterns: recovery in either direction
// gives the command's full result or the original, byte for byte. Also the wrong password, a file
// that no longer fits its record, a cancel part-way, and a record that cannot be written.

#include "rewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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

TRewriteOptions MemoryOptions(TFileSystem& files) {
    TRewriteOptions options;
    options.RecordFolder = RecordFolder;
    options.Files = &files;
    options.WindowSectors = TestWindowSectors;
    options.Threads = 2;
    return options;
}

TRewriteResult Rewrite(TMemoryDisk& disk, const TSHA1Digest& key, TCipherDirection direction,
                       TProgress* progress = nullptr) {
    TMemoryFileSystem files(disk);
    TRewriteOptions options = MemoryOptions(files);
    options.Progress = progress;
    return RewriteFile(DataFile, key, direction, options);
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

// --- crash points -------------------------------------------------------------------------

struct TCrashTrial {
    TSHA1Digest Key;
    TCipherDirection Direction;
    TBytes Original;
    TBytes Result;  // what the uninterrupted command writes
};

// Seeded random bytes of length under "clave", and what the command makes of them.
TCrashTrial MakeTrial(std::size_t length, TCipherDirection direction, std::uint32_t seed) {
    TCrashTrial trial{PasswordKey("clave"),
                      direction,
                      RandomBytes(length, static_cast<std::uint32_t>(length + seed)),
                      {}};
    const TReferenceLayout reference(trial.Key);
    trial.Result = direction == TCipherDirection::Encrypt ? reference.Encrypt(trial.Original)
                                                          : reference.Decrypt(trial.Original);
    return trial;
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

class TCrashPointTest : public testing::TestWithParam<std::tuple<std::size_t, TCipherDirection>> {};

TEST_P(TCrashPointTest, EveryCutRecoversToTheOriginalOrTheResult) {
    const auto [length, direction] = GetParam();
    const TCrashTrial trial = MakeTrial(length, direction, 1);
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
                     testing::Values(TCipherDirection::Encrypt, TCipherDirection::Decrypt)),
    [](const testing::TestParamInfo<TCrashPointTest::ParamType>& info) {
        return "Length" + std::to_string(std::get<0>(info.param)) +
               DirectionName(std::get<1>(info.param));
    });

// --- a kill, its repair, and a power cut during the repair ------------------------------------

// Killed at every point of a rewrite: the system's cache keeps whatever the run wrote, flushed or
// not. The repair (either command) is then cut by a power cut at every point of its own log, which
// loses what no flush covered, the killed run's writes included; each such disk recovers to one
// side or the other. A repair that wrote the file before it put the record it follows on the disk
// fails here.
class TKillRepairCutTest
    : public testing::TestWithParam<std::tuple<std::size_t, TCipherDirection>> {};

TEST_P(TKillRepairCutTest, EveryCutOfTheRepairRecovers) {
    const auto [length, direction] = GetParam();
    const TCrashTrial trial = MakeTrial(length, direction, 2);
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
                                                          TCipherDirection::Decrypt)),
                         [](const testing::TestParamInfo<TKillRepairCutTest::ParamType>& info) {
                             return "Length" + std::to_string(std::get<0>(info.param)) +
                                    DirectionName(std::get<1>(info.param));
                         });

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

// --- one rewrite per file ---------------------------------------------------------------------

// A second rewrite of a file that a first one holds changes nothing and says so; the first is
// held by the disk at its first data write until the second has ended.
TEST(RewriteLockTest, ASecondRewriteOfAHeldFileIsRefusedAndTheFirstCompletes) {
    for (const TCipherDirection second : {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
        const TBytes original = RandomBytes(5 * TestWindowBytes + 9, 51);
        const TSHA1Digest key = PasswordKey("clave");
        TMemoryDisk disk;
        disk.AddFile(DataFile, original);
        std::mutex lock;
        std::condition_variable changed;
        bool held = false, secondDone = false;
        std::vector<std::string> namesWhileHeld;
        TRewriteResult secondResult{TRewriteOutcome::Completed, {}};
        TUnfinishedList listed;
        disk.BeforeEvent = [&](const TMemoryDisk::TEvent& event) {
            if (event.Kind != TMemoryDisk::TEventKind::Write || event.Name != DataFile) {
                return;
            }
            std::unique_lock guard(lock);
            if (!held) {
                held = true;
                changed.notify_all();
                changed.wait(guard, [&] { return secondDone; });
            }
        };
        TRewriteResult first{TRewriteOutcome::NotOpened, {}};
        std::thread firstRun([&] { first = Rewrite(disk, key, TCipherDirection::Encrypt); });
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return held; });
        }
        secondResult = Rewrite(disk, key, second);
        {
            TMemoryFileSystem files(disk);
            listed = UnfinishedRewrites(MemoryOptions(files), 10);
            const auto forgotten = ForgetRewrite(DataFile, nullptr, true, MemoryOptions(files));
            EXPECT_EQ(forgotten.Outcome, TForgetOutcome::Busy);
            EXPECT_EQ(UnfinishedRewriteOf(DataFile, MemoryOptions(files))->State,
                      TRecordState::Live);
        }
        {
            const std::lock_guard guard(lock);
            secondDone = true;
        }
        changed.notify_all();
        firstRun.join();
        EXPECT_EQ(secondResult.Outcome, TRewriteOutcome::Busy) << DirectionName(second);
        EXPECT_TRUE(listed.Shown.empty()) << "a live rewrite listed as unfinished";
        EXPECT_EQ(first.Outcome, TRewriteOutcome::Completed) << first.Error;
        EXPECT_TRUE(SameBytes(disk.Content(DataFile), TReferenceLayout(key).Encrypt(original)));
        EXPECT_TRUE(Records(disk).empty());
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

// --- cancel and a record that cannot be written ----------------------------------------------

TEST(RewriteCancelTest, ACancelPartWayUndoesAndRemovesTheRecord) {
    for (const TCipherDirection direction :
         {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
        const TBytes original = RandomBytes(8 * TestWindowBytes + 5, 12);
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
        EXPECT_EQ(result.Outcome, TRewriteOutcome::Cancelled) << DirectionName(direction);
        EXPECT_TRUE(SameBytes(disk.Content(DataFile), original));
        EXPECT_TRUE(Records(disk).empty());
        EXPECT_GE(dataWrites, 3);
        EXPECT_EQ(progress.Phase(), TProgress::TPhase::Undoing);
        EXPECT_EQ(progress.Done(), progress.Total());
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
