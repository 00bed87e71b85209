#pragma once

// Encrypt and Decrypt as one guarded rewrite of a file in place. While a file is rewritten, a
// rewrite record in the records folder says enough to bring it back, whatever moment the process
// dies at and after a power cut, either to its state before the command or to the command's full
// result. An I/O error or a cancel undoes what was rewritten. The file's own bytes are, once no
// command works on it, exactly the encrypted layout of the file commands.
//
// CONTRACT: this header is shared by the file work, the window and the tests. Its declarations
// are agreed; their implementation lives in rewrite.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filecommands.h"
#include "filesystem.h"
#include "progress.h"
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
};

struct TRewriteResult {
    TRewriteOutcome Outcome;
    std::string Error;
};

// A window of 4 MiB: large enough that the record's flush per window costs little beside the
// window's cipher work, small enough that the five windows in flight stay at 20 MiB whatever the
// file's size.
inline constexpr std::int32_t DefaultRewriteWindowSectors = 8192;
inline constexpr std::int32_t MaxRewriteWindowSectors = 65536;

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
};

// Encrypts or decrypts the file at path in place under the key digest. When an unfinished record
// exists for the file, the same direction finishes that work and the opposite one undoes it.
TRewriteResult RewriteFile(const std::string& path, const TSHA1Digest& key,
                           TCipherDirection direction, const TRewriteOptions& options);

// A file with an unfinished record: the path it had when its command started, and that
// command's direction.
struct TUnfinishedRewrite {
    std::string Path;
    TCipherDirection Direction;
};

// Every unfinished record in the records folder; none when the folder does not exist.
std::vector<TUnfinishedRewrite> UnfinishedRewrites(const TRewriteOptions& options);
// The unfinished record of the file at path, if it has one.
std::optional<TUnfinishedRewrite> UnfinishedRewriteOf(const std::string& path,
                                                      const TRewriteOptions& options);
