#pragma once

// The first bytes of a file as a command with a password would rewrite them, in memory: for
// telling what a file is before a command rewrites it, and which of several passwords it was
// encrypted under, without writing it. The file is read once; each key then rewrites a copy of
// the bytes read.

#include <cstdint>
#include <string>
#include <vector>

#include "filelayout.h"
#include "filesystem.h"
#include "recordformat.h"
#include "sha1.h"
#include "twofish.h"

// Enough for every kind of file that is told by its first bytes, and for a line or two of text.
inline constexpr std::int32_t FileHeadBytes = 4096;

struct TFileHead {
    // The file's first min(Length, FileHeadBytes) bytes.
    std::vector<std::uint8_t> Bytes;
    // The file's whole length: the tail rule applies only where the head reaches the file's end.
    std::int64_t Length = 0;
};

// Reads the head of the file at path, which is only read. False when the file cannot be opened;
// a read failure propagates as TFileError, after the file has been closed.
bool ReadFileHead(TFileSystem& files, const std::string& path, TFileHead& head);

// out := the head as direction rewrites it under the context keyed by KeyFileContext, which is
// only read: the whole blocks in CBC from Z, and the tail rule on a final partial block when the
// head is the whole file. CBC's blocks depend only on those before them, so the head of the
// rewritten file is exactly this. The copy of the context it works on is wiped on every way out.
void RewriteFileHead(const TTwofishContext& keyed, const TFileHead& head,
                     TCipherDirection direction, std::vector<std::uint8_t>& out);
