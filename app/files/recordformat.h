#pragma once

// The rewrite record's format: the header and the window blocks as bytes, with no thread and no
// file. One record per file being rewritten, in the records folder, named by the file's identity:
//
//   header, a whole number of sectors:
//     0  8 bytes  RecordMagic
//     8  u32      RecordVersion
//    12  u32      direction of the command: 1 Encrypt, 2 Decrypt
//    16  u64      the file's length
//    24  u64, u64 the file's identity: volume, index
//    40  u32      sectors per window (W)
//    44  u32      key check
//    48  u32      length of the path in bytes (P)
//    52  u32      the header's size in bytes
//    56  P bytes  the file's path, absolute
//  56+P  SHA-1 of bytes 0 .. 56+P-1
//   then zero bytes to the header's size.
//
//   window block k, at header size + k * BlockBytes(), for each window of the file:
//     0  u64      k
//     8  u32      the window's sectors (n), W but for the last window
//    12  u32      zero
//    16  n * u64  the check of each sector's ciphertext side (SectorCheck)
//  16+8n SHA-1 of the header's SHA-1 followed by bytes 0 .. 16+8n-1
//   then zero bytes to BlockBytes().
//
// Every number is little-endian. A block depends on nothing but the header, its index and the
// window's ciphertext side, so one that checks out is right wherever it stands.
//
// Torn or damaged. The header reaches the disk before any block is written, and a sector is
// written whole or not at all. So a record that holds nothing past its header is one whose header
// may be torn; a header that does not check out with blocks behind it was damaged after it was
// written. Likewise a block that does not check out and has a sector missing or all zero was never
// written whole (a torn block: its window was never rewritten), while one whose every sector is
// there was damaged since, and can no longer say which side its window is on.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "filelayer.h"
#include "sha1.h"
#include "twofish.h"

enum class TCipherDirection { Encrypt, Decrypt };

inline constexpr std::int32_t SectorSize = 512;
inline constexpr std::int32_t MaxRewriteWindowSectors = 65536;
inline constexpr std::int32_t MaxRecordPathBytes = 65536;
inline constexpr std::int32_t HeaderFixedBytes = 56;
inline constexpr char RecordSuffix[] = ".rewrite";

constexpr std::int64_t RoundUpToSector(std::int64_t bytes) {
    return (bytes + SectorSize - 1) / SectorSize * SectorSize;
}

// The most bytes a header takes: what the decoder must see of a record to read any header.
inline constexpr std::int32_t MaxHeaderBytes = static_cast<std::int32_t>(
    RoundUpToSector(HeaderFixedBytes + MaxRecordPathBytes + sizeof(TSHA1Digest)));

struct TRecordHeader {
    TCipherDirection Direction = TCipherDirection::Encrypt;
    std::int64_t Length = 0;
    TFileIdentity Identity{};
    std::int32_t WindowSectors = 1;
    std::uint32_t KeyCheck = 0;
    std::string Path;
    // Derived from the fields above by EncodeHeader, or read with them.
    std::int64_t Size = 0;
    TSHA1Digest Digest{};

    std::int64_t WindowBytes() const { return std::int64_t{WindowSectors} * SectorSize; }
    std::int64_t Windows() const { return (Length + WindowBytes() - 1) / WindowBytes(); }
    std::int64_t WindowStart(std::int64_t k) const { return k * WindowBytes(); }
    std::int32_t WindowLength(std::int64_t k) const {
        return static_cast<std::int32_t>(std::min(WindowBytes(), Length - WindowStart(k)));
    }
    std::int32_t WindowSectorCount(std::int64_t k) const {
        return static_cast<std::int32_t>(RoundUpToSector(WindowLength(k)) / SectorSize);
    }
    // The bytes of block k that carry its fields and its digest, before the padding.
    std::int32_t BlockUsedBytes(std::int64_t k) const;
    std::int64_t BlockBytes() const;
    std::int64_t BlockOffset(std::int64_t k) const { return Size + k * BlockBytes(); }
};

// Sets header.Size and header.Digest, and returns the header's bytes. The path is cut to
// MaxRecordPathBytes, the window size kept within 1 .. MaxRewriteWindowSectors.
std::vector<std::uint8_t> EncodeHeader(TRecordHeader& header);

enum class THeaderState {
    Valid,
    // Nothing past the header, which does not check out: torn or never written whole, so no
    // block followed it and no byte of the file was changed.
    Torn,
    // Does not check out, with blocks behind it: damaged since it was written.
    Damaged,
    // Written whole by a program of another record format, which alone can tell what it means.
    OtherVersion,
};

struct TDecodedHeader {
    THeaderState State = THeaderState::Torn;
    // Valid: every field. Otherwise Path and Length when PathReadable: the fixed part's fields
    // are sound, so a damaged record can still be told by the path and length it names.
    TRecordHeader Header;
    bool PathReadable = false;
};

// head: the record's first bytes, at least min(recordLength, MaxHeaderBytes) of them where the
// record has them; recordLength: the record file's length.
TDecodedHeader DecodeHeader(std::span<const std::uint8_t> head, std::int64_t recordLength);

// Block k of the given sector checks (header.WindowSectorCount(k) of them) into block, whose
// size becomes header.BlockUsedBytes(k).
void EncodeBlock(const TRecordHeader& header, std::int64_t k, std::span<const std::uint64_t> checks,
                 std::vector<std::uint8_t>& block);

enum class TBlockState {
    Valid,
    // Never written whole: a sector is missing or all zero.
    Torn,
    // Every sector there, or the record cut short inside a sector, and yet it does not check
    // out.
    Damaged,
};

// bytes: block k's used bytes as the record holds them, shorter where the record ends. A valid
// block's checks go to checks.
TBlockState DecodeBlock(const TRecordHeader& header, std::int64_t k,
                        std::span<const std::uint8_t> bytes, std::vector<std::uint64_t>& checks);

// The check of one sector: the XOR of its bytes read as little-endian 64-bit words, the last
// partial word padded with zero bytes. The record keeps it for the ciphertext side of each sector
// only, to tell that side from the plain one. The ciphertext is pseudo-random, so whatever the
// plain side holds, its check equals the ciphertext side's with probability 2^-64; and one pass of
// XORs keeps up with the parallel decryption.
std::uint64_t SectorCheck(const std::uint8_t* bytes, std::int32_t length);

// The first four bytes of SHA-1("Quarvel rewrite record key check" || Z), little-endian, where Z
// is the encryption of the all-zero block under the key. Testing a password against it takes a
// key setup and a block encryption, as testing it against the encrypted file does.
std::uint32_t KeyCheck(const TTwofishBlock& z);

// The record's file name: the identity's volume and index, 16 hexadecimal digits each.
std::string RecordName(const TFileIdentity& identity);
bool IsRecordName(const std::string& name);
