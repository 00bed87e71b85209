#pragma once

// The rewrite record's format: the header and the window blocks as bytes, with no thread and no
// file. One record per file being rewritten, in the records folder, named by the file's identity
// and the hash of its path (RecordName). Two versions are read; only version 2 is written, but
// for tests, which write version 1 as the release before this one did.
//
//   header, a whole number of sectors:                 version 1        version 2
//     0  8 bytes  RecordMagic                              =                =
//     8  u32      the version                              =                =
//    12  u32      direction of the command: 1 Encrypt, 2 Decrypt
//    16  u64      the file's length
//    24  u64, u64 the file's identity: volume, index
//    40  u32      sectors per window (W)
//    44  u32      key check (KeyCheck)
//    48  u32      length of the path in bytes (P)
//    52  u32      the header's size in bytes
//    56  16 bytes                                          -                the record's salt
//     F  P bytes  the file's path, absolute           (F = 56)          (F = 72)
//   F+P  SHA-1 of bytes 0 .. F+P-1
//   then padding to the header's size                zero bytes        PaddingByte
//
//   window block k, at header size + k * BlockBytes(), for each window of the file:
//     0  u64      k
//     8  u32      the window's sectors (n), W but for the last window
//    12  u32      zero
//    16  n * u64  the check of each sector's ciphertext side (SectorCheck)
//  16+8n SHA-1 of the header's SHA-1 followed by bytes 0 .. 16+8n-1
//   then padding to BlockBytes(): version 1 writes none (its zero bytes are holes), version 2
//   writes PaddingByte to the end of the block's last sector.
//
// Every number is little-endian. A block depends on nothing but the header, its index and the
// window's ciphertext side, so one that checks out is right wherever it stands.
//
// No sector that version 2 writes is all zero: the header's first sector holds the magic, its
// others the path (which holds no zero byte) or the padding; a block's first sector holds n, its
// others sector checks, which are never zero, or the padding. So a sector of zeros in a version 2
// record was never written.
//
// Torn or damaged. The header reaches the disk before any block is written, and a sector is
// written whole or not at all. So a record that holds nothing past its header is one whose header
// may be torn; a header that does not check out with blocks behind it was damaged after it was
// written. Likewise a block that does not check out and has a sector missing or all zero was never
// written whole, while one whose every sector is there was damaged since, and can no longer say
// which side its window is on. A block that was never written whole is torn only as far as the
// record can tell: whether its window's data were written too, which would make it damaged, only
// the file can say (see the walk in rewrite.cpp).

#include <array>
#include <cstdint>
#include <optional>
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
inline constexpr std::uint32_t OldRecordVersion = 1;
inline constexpr std::uint32_t RecordVersion = 2;
inline constexpr char RecordSuffix[] = ".rewrite";
inline constexpr std::int32_t RecordSaltBytes = 16;

constexpr std::int64_t RoundUpToSector(std::int64_t bytes) {
    return (bytes + SectorSize - 1) / SectorSize * SectorSize;
}

// The bytes of a header before its path, in the given version.
constexpr std::int32_t HeaderFixedBytes(std::uint32_t version) {
    return version == OldRecordVersion ? 56 : 56 + RecordSaltBytes;
}

// The most bytes a header takes: what the decoder must see of a record to read any header.
inline constexpr std::int32_t MaxHeaderBytes = static_cast<std::int32_t>(
    RoundUpToSector(HeaderFixedBytes(RecordVersion) + MaxRecordPathBytes + sizeof(TSHA1Digest)));

using TRecordSalt = std::array<std::uint8_t, RecordSaltBytes>;

// What version 2's sector check mixes each sector with, drawn from the record's salt: a key word
// for each of a sector's 64 words and a seed that its position in the file is mixed into.
struct TSectorCheckKey {
    std::array<std::uint64_t, SectorSize / 8> Words{};
    std::uint64_t Seed = 0;
};

struct TRecordHeader {
    TCipherDirection Direction = TCipherDirection::Encrypt;
    std::int64_t Length = 0;
    TFileIdentity Identity{};
    std::int32_t WindowSectors = 1;
    std::uint32_t KeyCheck = 0;
    std::string Path;
    std::uint32_t Version = RecordVersion;
    // Version 2: drawn afresh for each record (NewRecordSalt).
    TRecordSalt Salt{};
    // Derived from the fields above by EncodeHeader, or read with them.
    std::int64_t Size = 0;
    TSHA1Digest Digest{};
    TSectorCheckKey CheckKey;

    std::int64_t WindowBytes() const { return std::int64_t{WindowSectors} * SectorSize; }
    std::int64_t Windows() const { return (Length + WindowBytes() - 1) / WindowBytes(); }
    std::int64_t WindowStart(std::int64_t k) const { return k * WindowBytes(); }
    std::int32_t WindowLength(std::int64_t k) const {
        return static_cast<std::int32_t>(std::min(WindowBytes(), Length - WindowStart(k)));
    }
    std::int32_t WindowSectorCount(std::int64_t k) const {
        return static_cast<std::int32_t>(RoundUpToSector(WindowLength(k)) / SectorSize);
    }
    // The bytes of block k that are written: its fields and its digest, and in version 2 the
    // padding to the end of its last sector.
    std::int32_t BlockUsedBytes(std::int64_t k) const;
    std::int64_t BlockBytes() const;
    std::int64_t BlockOffset(std::int64_t k) const { return Size + k * BlockBytes(); }
    // The index in the file of sector s of window k, which version 2 mixes into its check.
    std::int64_t SectorIndex(std::int64_t k, std::int32_t s) const { return k * WindowSectors + s; }
};

// Sets header.Size, header.Digest and header.CheckKey, and returns the header's bytes in
// header.Version. The path is cut to MaxRecordPathBytes, the window size kept within
// 1 .. MaxRewriteWindowSectors.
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

// What a header's first bytes say of the file it names, read without checking its digest: for a
// look over many records that opens only those that may be the one sought. Empty when the first
// bytes are not those of a header of a version this program reads.
struct THeaderPeek {
    std::int64_t Length = 0;
    TFileIdentity Identity{};
    std::string Path;
};
std::optional<THeaderPeek> PeekHeader(std::span<const std::uint8_t> head);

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

// A check that a block that does not check out still holds, in one of its sectors that is there.
struct TSurvivingCheck {
    std::int32_t Sector;  // of the window
    std::uint64_t Check;
};
// The checks of block k in those of its sectors that the record holds and that are not all zero,
// for a torn block. Nothing says that they were written as they stand: they are what a block that
// was cut short by a crash would still hold, and only evidence to test that reading against the
// file. False when the block's first sector is there and names another block or sector count.
bool SurvivingChecks(const TRecordHeader& header, std::int64_t k,
                     std::span<const std::uint8_t> bytes, std::vector<TSurvivingCheck>& checks);

// The check of sector `sector` of the file (bytes, length of them: 512 but for the file's last
// sector), in the header's version. The record keeps it for the ciphertext side of each sector
// only, to tell that side from the plain one.
// - Version 2: 64 bits of a seeded multiply-mix of the sector's words and its index, never zero.
//   Each pair of words is multiplied with key words of its own place, so that no content, however
//   it repeats, folds to a value that another content shares but by chance; the salt makes the
//   keys the record's own.
// - Version 1: the XOR of the sector's bytes read as little-endian 64-bit words, the last partial
//   word padded with zero bytes. Linear, and blind to a pattern that repeats an even number of
//   times: a sector of zeros and its decryption under any key (one 16-byte block repeated) both
//   fold to 0. The walk therefore tells the sides apart by both of them (rewrite.cpp).
std::uint64_t SectorCheck(const TRecordHeader& header, std::int64_t sector,
                          const std::uint8_t* bytes, std::int32_t length);

// A salt for a new record: from the system's random source, mixed with the time and with what
// names the file, so that two records never share one even where that source is weak.
TRecordSalt NewRecordSalt(const TFileIdentity& identity, const std::string& path);

// The key check of a record of the header's version, Z being the encryption of the all-zero
// block under the key: the first four bytes of SHA-1 of a fixed label and Z (version 1), or of a
// label, the record's salt, the file's identity and Z (version 2), little-endian. Testing a
// password against it takes a key setup and a block encryption, as testing it against the
// encrypted file does; in version 2 it says nothing of the password of another record or file.
std::uint32_t KeyCheck(const TRecordHeader& header, const TTwofishBlock& z);

// A number as the records' names (and the command line's run traces) write it: 16 lowercase
// hexadecimal digits, the most significant first.
std::string Hex64(std::uint64_t value);

// The record's file name: the identity's volume and index and the SHA-1 of the absolute path,
// 16 hexadecimal digits each, so that the folder's names alone find a record by either.
std::string RecordName(const TFileIdentity& identity, const std::string& absolutePath);
// The name version 1 gave a record: the identity alone.
std::string OldRecordName(const TFileIdentity& identity);
bool IsRecordName(const std::string& name);
// What a record's name says: the identity, and the path's hash but in a name of version 1.
struct TRecordNameParts {
    TFileIdentity Identity{};
    std::optional<std::uint64_t> PathHash;
};
std::optional<TRecordNameParts> ParseRecordName(const std::string& name);
std::uint64_t RecordPathHash(const std::string& absolutePath);
