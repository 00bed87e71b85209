#pragma once

// Encrypt and Decrypt as one guarded rewrite of a file in place. While a file is rewritten, a
// rewrite record in the records folder says enough to bring it back, whatever moment the process
// dies at and after a power cut, either to its state before the command or to the command's full
// result. An I/O error or a cancel undoes what was rewritten. The file's own bytes are, once no
// command works on it, exactly the encrypted layout of the file commands.
//
// One rewrite per file: a rewrite holds the file's lock (TFile::TryLock) from its start to its end,
// keyed by the file itself, so that a hard link or a symlink meets the same lock, and the lock of
// its record, so that no other run takes the record over (rewritepipeline.h states the locks).
// The record's format is recordformat.h; the rules that keep it sound on the disk, and the threads
// of the forward run, are rewritepipeline.h; finding a file's record is recordfolder.h.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filesystem.h"
#include "progress.h"
#include "recordfolder.h"
#include "recordformat.h"
#include "sha1.h"

enum class TRewriteOutcome {
    // The file holds the command's result, or, when the command undid an interrupted opposite
    // command, its state before that one. Its data are on the disk and no record remains.
    Completed,
    // The file cannot be opened for reading and writing; nothing was touched.
    NotOpened,
    // An unfinished record exists for the file and its key check refuses this key; nothing was
    // touched.
    WrongPassword,
    // An unfinished record exists for the file, but the file no longer fits it (another length,
    // or content that is neither side of the rewrite); nothing was touched.
    Changed,
    // An unfinished record of another record format exists for the file, written by another
    // version of the program; it is kept, and nothing was touched.
    OtherVersion,
    // Another rewrite of the same file holds it, in this process or another: nothing was touched.
    Busy,
    // The file's record does not check out, though it was written whole, or what it still holds
    // does not fit what the file shows: it was damaged since, and can no longer tell which side
    // each sector of the file is on. It is kept, and nothing was touched.
    Damaged,
    // The file's record cannot tell the two sides of some sector apart: both give the check it
    // holds. Only a record of version 1 does so but by chance, over content such as zeros, whose
    // decryption under any key folds to the same check. It is kept, and nothing was touched.
    Ambiguous,
    // The records folder, or the record found for the file, is not the user's own (another user
    // owns it or may write to it), or the record is a symbolic link: it is not used, and nothing
    // was touched. Error says which path and why.
    Untrusted,
    // The record could not be written, so no byte of the file was changed. Error says why.
    NoRecord,
    // Stopped on request; what was rewritten has been undone and the record removed.
    Cancelled,
    // An I/O error stopped the command; what was rewritten has been undone and the record
    // removed. Error is the system's text of the first failure.
    FailedUndone,
    // An I/O error stopped the command and the undo failed too: the file is half rewritten and
    // its record remains, so that a later command on it finishes or undoes the work. Error is the
    // system's text of the first failure.
    FailedHalfDone,
    // The record was removed from its folder during the command and could not be written anew,
    // and the undo failed too: the file is half rewritten with nothing left to tell its sides
    // apart. Neither command can repair it. Error says why.
    FailedUnrecorded,
};

struct TRewriteResult {
    TRewriteOutcome Outcome;
    // The failure's text, and its system error code when the file layer reported it (errno on
    // POSIX, GetLastError on Windows; 0 for the file work's own failures).
    std::string Error;
    int ErrorCode = 0;
    // FailedHalfDone: the direction the file is half rewritten in, its record's, which the same
    // command finishes and the opposite one undoes.
    TCipherDirection HalfDone = TCipherDirection::Encrypt;
    // Said besides the outcome. A record that names the file's path belongs to another file of
    // its volume, which may still exist under another name: it was left as it was, and this file
    // was taken for one without a record.
    bool OthersRecordLeft = false;
    // The work ended (Completed, or Cancelled or FailedUndone with the file as it was), but its
    // record could not be removed: RecordError says why. It fits the file, so that either command
    // later removes it and leaves the file right.
    bool RecordLeft = false;
    std::string RecordError = {};
};

// A window of 4 MiB: large enough that the record's flush per window costs little beside the
// window's cipher work, small enough that the five windows in flight stay at 20 MiB whatever the
// file's size.
inline constexpr std::int32_t DefaultRewriteWindowSectors = 8192;

struct TRewriteOptions {
    // The folder of the rewrite records; created when missing.
    std::string RecordFolder;
    // The file layer for the file and the record; tests pass one that fails, logs or is slow.
    TFileSystem* Files = &PlatformFileSystem();
    // Where the work reports its progress and learns of a cancel; none when null.
    TProgress* Progress = nullptr;
    // Threads for the cipher; 0 follows the processor (see DefaultCryptThreads).
    unsigned Threads = 0;
    // The 512-byte sectors of one window, the unit of the rewrite's pipeline and of one block of
    // the record; from 1 to MaxRewriteWindowSectors. Tests take small windows, to cross many of
    // them in a small file. A record keeps the window size it was written with.
    std::int32_t WindowSectors = DefaultRewriteWindowSectors;
    // The names of the records folder when they were read already, for the commands of one run;
    // null to read them when a command needs them.
    TRecordListing* Listing = nullptr;
    // The format of the records written (recordformat.h). Tests write OldRecordVersion, as the
    // release before this one did, to show that its records are still followed.
    std::uint32_t RecordFormat = RecordVersion;
};

// Encrypts or decrypts the file at path in place under the key digest. When an unfinished record
// exists for the file, the same direction finishes that work and the opposite one undoes it.
TRewriteResult RewriteFile(const std::string& path, const TSHA1Digest& key,
                           TCipherDirection direction, const TRewriteOptions& options);

// What a record in the records folder says of its file.
enum class TRecordState {
    // A rewrite stopped part-way: the same command finishes it, the opposite one undoes it.
    Unfinished,
    // A rewrite of the file is running now, in this process or another.
    Live,
    // The record is damaged (see TRewriteOutcome::Damaged); Direction is not known.
    Damaged,
    // Written by another version of the program; Direction is not known.
    OtherVersion,
    // Not the user's own, or a symbolic link (see TRewriteOutcome::Untrusted); Refusal says why.
    Untrusted,
};

// A file with a record: the path it had when its command started (absolute, as the record keeps
// it; for a record too damaged to tell, empty), and that command's direction.
struct TUnfinishedRewrite {
    std::string Path;
    TCipherDirection Direction = TCipherDirection::Encrypt;
    TRecordState State = TRecordState::Unfinished;
    std::string Refusal;
};

// The records of files whose rewrite is not live, each judged by its header and blocks as the
// commands judge it but for what only the file can tell: at most limit of them, read in the
// folder's order, and the count of the records left unread beyond them. A record that holds no
// block is none: no byte of its file was changed. None when the folder does not exist; when the
// folder is not the user's own, none either, and Refusal says why.
struct TUnfinishedList {
    std::vector<TUnfinishedRewrite> Shown;
    std::size_t More = 0;
    std::string Refusal;
};
TUnfinishedList UnfinishedRewrites(const TRewriteOptions& options, std::size_t limit);
// The record of the file at path, if it has one, judged as UnfinishedRewrites judges it.
std::optional<TUnfinishedRewrite> UnfinishedRewriteOf(const std::string& path,
                                                      const TRewriteOptions& options);

enum class TForgetOutcome {
    // The record was removed: the next command on the file starts afresh.
    Forgotten,
    // The file has no record.
    NoRecord,
    // The file still fits its record, as far as can be told (with key, by its sectors too): the
    // record is kept, as the same command still finishes the work and the opposite one undoes
    // it. force removes it all the same.
    StillFits,
    // The key given is not the one of the record's rewrite, so it cannot tell whether the file
    // still fits: the record is kept, as the rewrite itself refuses that key (WrongPassword).
    // force removes it all the same.
    WrongPassword,
    // A rewrite of the file is running: the record is kept.
    Busy,
    // The record could not be removed, or is not the user's own to remove; Error says why.
    Failed,
};
struct TForgetResult {
    TForgetOutcome Outcome;
    std::string Error;
};
// Drops the record of the file at path, when the file no longer fits it or force is given. The
// file may be gone: a record that names path is then the one dropped. key, when not null and
// without force, lets the sectors decide whether the file still fits.
TForgetResult ForgetRewrite(const std::string& path, const TSHA1Digest* key, bool force,
                            const TRewriteOptions& options);
