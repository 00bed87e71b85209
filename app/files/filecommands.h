#pragma once

#include <cstdint>
#include <string>

#include "filesystem.h"
#include "progress.h"
#include "sha1.h"

enum class THashOutcome {
    // The digest holds the SHA-1 of the whole content.
    Done,
    // The file cannot be opened for reading; the digest is untouched.
    NotOpened,
    // Stopped on request; the digest is untouched.
    Cancelled,
};

// The pieces the hash reads the file in, at most; a shorter file takes pieces of its own size. For
// a file of InlineHashBytes or more, a thread of its own reads the next pieces while the caller
// hashes this one, in three buffers.
// Pieces larger than a core's own cache: the system's copy of a piece then reaches the hashing core
// through the shared cache. Pieces of 1 MiB stayed in the reading core's cache, and fetched from
// there the bytes were hashed 20 % slower (1 GiB cached: 0.83 of SHA1Update in memory, against
// 0.88 to 0.92 with 4 MiB, on a 15-core AMD EPYC virtual machine).
inline constexpr std::int32_t HashPieceSize = 4 << 20;
// A file shorter than this is read on the caller's thread: for so few bytes, handing the reads to
// another thread costs more than their overlap with the hash saves.
inline constexpr std::int64_t InlineHashBytes = 256 << 10;

// The SHA-1 digest of the whole content of the file at path, which is only read. A read failure
// propagates as TFileError, after the file has been closed; the digest is then untouched. On
// every way out the reading thread is stopped, the file closed and the running state of the
// digest wiped. Progress, when not null, hears of every piece hashed and is asked for a cancel
// between pieces. maxPieceSize, from 4096 to HashPieceSize: smaller pieces hold less memory, for
// a caller that hashes many files at once.
THashOutcome HashFileContents(TFileSystem& files, const std::string& path, TSHA1Digest& digest,
                              TProgress* progress, std::int32_t maxPieceSize = HashPieceSize);
// The same on the platform's files without progress; false when the file cannot be opened.
bool HashFileContents(const std::string& path, TSHA1Digest& digest);

// "0x" and the 20 digest bytes in order, each as two capital hexadecimal digits.
std::string DigestHexText(const TSHA1Digest& digest);
