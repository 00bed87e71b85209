#pragma once

// The first bytes of a file as a password would decrypt them, in memory: for telling which of
// several passwords a file was encrypted under, without writing it. The file is read once; each
// key then decrypts a copy of the bytes read.

#include <cstdint>
#include <string>
#include <vector>

#include "filesystem.h"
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

// Keys context with the key digest as the file layout does: IV and Chain are Z, the encryption
// of the all-zero block.
void KeyFileContext(TTwofishContext& context, const TSHA1Digest& key);

// plain := the head decrypted under the context keyed by KeyFileContext, which is only read: the
// whole blocks in CBC from Z, and the tail rule on a final partial block when the head is the
// whole file. The copy of the context it works on is wiped on every way out.
void DecryptFileHead(const TTwofishContext& keyed, const TFileHead& head,
                     std::vector<std::uint8_t>& plain);
