#pragma once

// The rewrite's record on the disk, and the threads that overlap reading, checking, flushing and
// writing in the forward run. A rewrite is safe from a kill or a power cut at any moment because
// these hold, and TRecordOnDisk is the one object through which the record reaches the disk:
//
//   1. The header, and the record's name in its folder, are on the disk before any block is
//      written. (So a record that holds no block may be taken for torn, and any other record that
//      does not check out was damaged.)
//   2. The data of window k are written only when blocks 0 .. k are on the disk.
//   3. A block is on the disk only after a flush of the record that began after the block was
//      written; blocks written while a flush runs wait for the next one.
//   4. Before recovery writes any byte of the file, the header, the record's name and every block
//      it follows are on the disk: after a kill they may exist in the system's cache only.
//   5. The record is removed only once the file's data are on the disk, and only while it is
//      still the one this run wrote.
//   6. A run that finds its record removed or replaced (checked at every flush) stops, and puts
//      its record back on the disk before its undo writes. Only when that cannot be done does the
//      undo go on unguarded: a file left half rewritten with nothing to tell its sides apart is
//      the worse end.
//   7. Once the file's final flush has succeeded, the work is done: what then befalls the record
//      (a removal that fails) changes nothing of the outcome, and a record left behind is one
//      that either command still reads right, as it fits the file.
//
// So when block k does not check out because it is torn, no data of window k or beyond were
// written: every sector beyond the windows walked still holds its old bytes. And when the file
// shows data of window k or beyond already rewritten, block k is not torn but damaged.
//
// The locks. One rewrite per file: the run holds the file's own lock (TFile::TryLock) from its
// start to its end, and that alone keeps a second run of the file away, whatever path or record
// it comes by. The run that owns a record holds the record's exclusive lock from before the
// record's name is visible to its end: a new record is created under a temporary name
// (TemporaryRecordPath), locked, its header written and flushed, and only then renamed into place
// and its folder flushed; it is removed before its file is closed. Nobody else takes a record's
// exclusive lock but a run that holds the lock of the record's file, and one that removes a
// record for good (forget). Everyone who only reads records (the lists, and the look that hash
// and encrypt take at a file before their work) opens them without writing and takes the shared
// lock while reading: a record whose shared lock is refused is live, as its owner holds it, and
// one whose name no longer names the file opened was removed by its owner meanwhile. An owner
// that finds its record's exclusive lock refused while no one else holds it exclusively waits
// for the readers (TakeRecordLock), so a listing never makes a run fail or find its file busy.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filesystem.h"
#include "pagebuffer.h"
#include "progress.h"
#include "recordformat.h"
#include "threads.h"

// Throws logic_error when a promise of the invariants above does not hold: a fault of the
// program, which the rewrite undoes like any other failure. Cheap enough for every window.
void RequireInvariant(bool holds, const char* what);

// Where a new record at path is written before it is renamed to path: a name that no list of
// records takes for one, and the same for every run of one file, so that the next run of that
// file removes one that a crash left behind.
std::string TemporaryRecordPath(const std::string& path);

// Takes the exclusive lock of record, which is open at path, for the run that owns it: false when
// another owner holds the record. A refusal while only readers hold the shared lock is tried
// again until they are gone, as they hold it only while they read.
bool TakeRecordLock(TFileSystem& files, TFile& record, const std::string& path);

class TRecordOnDisk {
  public:
    // Makes the folder, creates the record under its temporary name, takes its lock, writes the
    // header and puts it on the disk, then gives the record its name at path and puts the name on
    // the disk (1). Throws TFileError; a record left behind then holds no block, and the next
    // command takes it for torn.
    static std::unique_ptr<TRecordOnDisk> Create(TFileSystem& files, const std::string& folder,
                                                 const std::string& path, TRecordHeader& header);
    // A record found on the disk, open for reading and writing and locked by the caller, whose
    // header checks out. Nothing of it counts as on the disk until MakeDurable.
    TRecordOnDisk(TFileSystem& files, std::string folder, std::string path,
                  std::unique_ptr<TFile> record, const TRecordHeader& header);
    TRecordOnDisk(const TRecordOnDisk&) = delete;
    TRecordOnDisk& operator=(const TRecordOnDisk&) = delete;

    const TRecordHeader& Header() const { return RecordHeader; }
    const std::string& Path() const { return RecordPath; }

    // Block k as the record holds it; a valid block's checks go to checks. For one thread at a
    // time, while no forward run writes blocks.
    TBlockState ReadBlock(std::int64_t k, std::vector<std::uint64_t>& checks);
    // The blocks the record holds any byte of: past those that check out, what a crash may have
    // left of those written after them.
    std::int64_t BlocksHeld();
    // The checks that block k still holds: every one when it checks out, those in the sectors
    // that are there when it is torn (SurvivingChecks). False when it is damaged.
    bool ReadHeldChecks(std::int64_t k, std::vector<TSurvivingCheck>& checks);

    // The forward run writes the blocks from first on, in order, one thread at a time; Flush may
    // run on another thread meanwhile. first is within the blocks on the disk.
    void StartBlocksAt(std::int64_t first);
    void WriteBlock(std::int64_t k, const std::vector<std::uint8_t>& block);
    std::int64_t BlocksWritten() const { return Written.load(); }
    // The blocks before this one are on the disk.
    std::int64_t BlocksOnDisk() const { return OnDisk.load(); }
    // Flushes the record: afterwards the blocks written before the call are on the disk (3).
    // Throws TFileError, also when the record was removed or replaced meanwhile (6).
    void Flush();

    // Puts the header, the record's name and blocks 0 .. blocks - 1 on the disk (4), after
    // writing the record anew from the bytes this run still holds open if it was removed or
    // replaced (6). Throws TFileError; for an undo, a record that cannot be written anew is
    // Lost instead, and the undo goes on.
    void MakeDurable(std::int64_t blocks, bool undo);
    // The record was removed and could not be written anew: nothing on the disk describes the
    // file's sides.
    bool Lost() const { return IsLost; }
    // Opens the record again after a close, when its name still holds it, and locks it. Throws
    // TFileError.
    void Reopen();
    // Removes the record from its folder, unless it is no longer there as this run wrote it (5),
    // then closes it: its lock is held until its name is gone. Call once the file's data are on
    // the disk. Throws TFileError when the removal fails; the record is closed all the same.
    void Remove();
    // Closes it, dropping any error, on a way out that keeps the record.
    void CloseQuietly() noexcept;
    // Hands the open record back, for a caller that only read it.
    std::unique_ptr<TFile> Release() { return std::move(File); }

  private:
    bool StillOurs();
    void WriteAnew();

    TFileSystem& Files;
    const std::string Folder;
    const std::string RecordPath;
    std::unique_ptr<TFile> File;
    const TRecordHeader RecordHeader;
    TFileIdentity Identity;
    bool Closed = false;
    bool IsLost = false;
    std::atomic<std::int64_t> Written{0};
    std::atomic<std::int64_t> OnDisk{0};
    std::vector<std::uint8_t> BlockBytes;
};

// One window's bytes on one side, kept from a write that may have failed part-way. A failed
// write can leave a sector that is neither side, torn at any byte; from these bytes and the chain
// before the window both sides of every sector follow, so the undo can still mend it.
enum class TSide : std::uint8_t { Plain, Cipher };
struct TWindowHint {
    std::vector<std::uint8_t> Bytes;
    TSide Side = TSide::Plain;
};
// By window index; a window has a hint only while a failed write may have left it torn.
using TWindowHints = std::map<std::int64_t, TWindowHint>;

// The side a command leaves the file on.
inline TSide ResultSide(TCipherDirection direction) {
    return direction == TCipherDirection::Encrypt ? TSide::Cipher : TSide::Plain;
}

// One window on its way through the forward run.
struct TWindowWork {
    std::int64_t Index = 0;
    TPageBytes Data;
    std::int32_t Length = 0;
    std::vector<std::uint64_t> Checks;
    std::vector<std::uint8_t> Block;
};

// The forward run's I/O on threads beside the cipher's: a reader reads the windows ahead in order;
// a flusher puts the windows' blocks on the disk; a writer writes the data of the windows the
// cipher hands back once their blocks are there (2). So a flush of the record, which waits for the
// disk, goes on while the data of the windows before are written.
// - Encrypt: the checks are of the bytes the cipher wrote, so the flusher takes the windows the
//   cipher hands back, writes their blocks, and flushes the record for the lot.
// - Decrypt: the checks are of the bytes as the file holds them, so a checker reads ahead of the
//   reader with a file object of its own and writes the blocks, while the flusher flushes the
//   record for the blocks written so far; the checker goes on during the flush. On a disk, a
//   flush waits for the data written before it, so the flusher flushes while the run is young
//   and then only as the writer comes near.
// The reader and the checker see only windows the writer has not reached. The threads are stopped
// and joined on every way out.
class TWindowPipeline {
  public:
    // On a failure of the writer, hints receive the bytes of the window being written.
    // checker: Decrypt's file object for the checker's reads; unused when encrypting.
    TWindowPipeline(TFile& reader, TFile& checker, TFile& writer, TRecordOnDisk& record,
                    std::int64_t first, TProgress* progress, TWindowHints& hints);
    TWindowPipeline(const TWindowPipeline&) = delete;
    TWindowPipeline& operator=(const TWindowPipeline&) = delete;

    // The next window read, in order; null after the last one, or once a thread has failed.
    TWindowWork* Take();
    // Hands back a window the cipher has done.
    void Submit(TWindowWork* window);
    // Waits until every submitted window is written; the first failure comes out here.
    void Drain();

  private:
    void Read();
    void Flush();
    void CheckAhead(std::int64_t first);
    void FlushChecked();
    void Write();
    void WriteBlock(TWindowWork& window);
    // Keeps the first failure of any thread; called in its handler. The thread's own state goes
    // idle under the same lock, so that Drain never sees every thread idle before the failure.
    template <typename TUpdate>
    void Fail(TUpdate idle);
    void Fail();
    // Wakes the waiters after the record's counters changed outside the lock.
    void Notify();

    TFile& Reader;
    TFile& Checker;
    TFile& Writer;
    TRecordOnDisk& Record;
    const TRecordHeader& Header;
    std::int64_t Next;         // the window the reader reads next
    std::int64_t NextToWrite;  // the window the writer writes next
    TProgress* Progress;
    TWindowHints& Hints;

    std::vector<TWindowWork> Windows;
    std::mutex Lock;
    std::condition_variable Changed;
    // A window goes Free -> Filled (read) -> the cipher -> Queue (Encrypt only) -> ToWrite ->
    // written, once its block is on the disk -> Free.
    std::deque<TWindowWork*> Free, Filled, Queue, ToWrite;
    bool ReadAll = false;
    bool Flushing = false;
    bool Writing = false;
    bool Stopping = false;
    std::exception_ptr Error;
    // Last, so that the threads are stopped and joined before the members above go.
    TThreads Threads;
};
