/*
 * Turns the record's header and window blocks into bytes and back, and tells from the bytes alone
 * whether a piece that does not check out was torn or damaged. The header comes first in both
 * directions: encoding it fills in the Size that places the blocks and the Digest that every
 * block's own digest starts from, and decoding a valid one restores both. SectorCheck and KeyCheck
 * compute the values that blocks and header carry. Nothing here keeps state between calls.
 */
#include "recordformat.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr char RecordMagic[8] = {'Q', 'R', 'V', 'L', 'R', 'W', 'R', 'C'};
constexpr std::uint32_t RecordVersion = 1;
constexpr std::int32_t BlockFixedBytes = 16;
constexpr std::int32_t DigestBytes = sizeof(TSHA1Digest);
// Part of every stored key check: with another text, records already on the disk would be refused
// as made with another password.
constexpr char KeyCheckLabel[] = "Quarvel rewrite record key check";

// Shifts rather than a memory copy, so the bytes are the same on any machine: 0x01020304 is stored
// as 04 03 02 01.
void PutU32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void PutU64(std::uint8_t* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t GetU32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

std::uint64_t GetU64(const std::uint8_t* at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

// Hashes the two pieces as if they were joined, without copying them together. Each size is
// narrowed to 32 bits; the largest piece, a block of 65536 checks, has 16 + 8 * 65536 = 524304
// bytes.
TSHA1Digest Digest(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> data) {
    TSHA1Context context;
    SHA1Init(context);
    SHA1Update(context, prefix.data(), static_cast<std::int32_t>(prefix.size()));
    SHA1Update(context, data.data(), static_cast<std::int32_t>(data.size()));
    TSHA1Digest digest;
    SHA1Final(context, digest);
    return digest;
}

std::uint32_t DirectionCode(TCipherDirection direction) {
    return direction == TCipherDirection::Encrypt ? 1 : 2;
}

// A sector of bytes, cut short by their end, that is missing or holds only zero bytes: what a
// write that never reached the disk leaves, as a sector is written whole or not at all.
bool AnySectorBlank(std::span<const std::uint8_t> bytes, std::int64_t length) {
    for (std::int64_t at = 0; at < length; at += SectorSize) {
        const std::int64_t end = std::min<std::int64_t>(at + SectorSize, length);
        // Must precede the scan, which would otherwise read past the end. A sector present only in
        // part counts as missing: of 1044 bytes wanted and 700 there, the second sector ends at
        // 1024 and is blank.
        if (end > static_cast<std::int64_t>(bytes.size())) {
            return true;
        }
        if (std::all_of(bytes.begin() + at, bytes.begin() + end,
                        [](std::uint8_t byte) { return byte == 0; })) {
            return true;
        }
    }
    return false;
}

}  // namespace

// With 64 sectors to a window, a full window's block uses 16 + 512 + 20 = 548 bytes, and a last
// window of 3 sectors 16 + 24 + 20 = 60.
std::int32_t TRecordHeader::BlockUsedBytes(std::int64_t k) const {
    return BlockFixedBytes + 8 * WindowSectorCount(k) + DigestBytes;
}

// Taken from the full window size even for a shorter last window, so that all blocks are equally
// far apart and BlockOffset is a plain product. 64 sectors give 548, rounded up to 1024.
std::int64_t TRecordHeader::BlockBytes() const {
    return RoundUpToSector(BlockFixedBytes + 8 * std::int64_t{WindowSectors} + DigestBytes);
}

std::vector<std::uint8_t> EncodeHeader(TRecordHeader& header) {
    // The limits are applied to the caller's header itself, so the block sizes and offsets
    // computed from it later agree with what the record says.
    header.WindowSectors = std::clamp(header.WindowSectors, 1, MaxRewriteWindowSectors);
    if (header.Path.size() > static_cast<std::size_t>(MaxRecordPathBytes)) {
        header.Path.resize(static_cast<std::size_t>(MaxRecordPathBytes));
    }
    const auto pathLength = static_cast<std::int32_t>(header.Path.size());
    const std::int32_t used = HeaderFixedBytes + pathLength;
    // A path of 100 bytes gives 56 + 100 + 20 = 176, so one sector of 512. The vector starts
    // zeroed, which provides the padding.
    header.Size = RoundUpToSector(used + DigestBytes);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(header.Size));
    std::memcpy(bytes.data(), RecordMagic, sizeof RecordMagic);
    PutU32(&bytes[8], RecordVersion);
    PutU32(&bytes[12], DirectionCode(header.Direction));
    PutU64(&bytes[16], static_cast<std::uint64_t>(header.Length));
    PutU64(&bytes[24], header.Identity.Volume);
    PutU64(&bytes[32], header.Identity.Index);
    PutU32(&bytes[40], static_cast<std::uint32_t>(header.WindowSectors));
    PutU32(&bytes[44], header.KeyCheck);
    PutU32(&bytes[48], static_cast<std::uint32_t>(pathLength));
    PutU32(&bytes[52], static_cast<std::uint32_t>(header.Size));
    std::memcpy(&bytes[HeaderFixedBytes], header.Path.data(), header.Path.size());
    // Taken once every field is in place, the size included. The padding behind the digest is not
    // covered by it.
    header.Digest = Digest({}, {bytes.data(), static_cast<std::size_t>(used)});
    std::memcpy(&bytes[static_cast<std::size_t>(used)], header.Digest.data(), DigestBytes);
    return bytes;
}

TDecodedHeader DecodeHeader(std::span<const std::uint8_t> head, std::int64_t recordLength) {
    TDecodedHeader decoded;
    // Bytes beyond the record's stated length are ignored, and a negative length counts as zero.
    head = head.first(std::min<std::size_t>(
        head.size(), static_cast<std::size_t>(std::max<std::int64_t>(recordLength, 0))));
    // Torn when nothing can lie past the header; damaged otherwise. The header's size is known
    // only from a sound fixed part; without one, no header ends before the first sector does.
    const auto brokenPast = [&](std::int64_t headerSize) {
        decoded.State = recordLength <= headerSize ? THeaderState::Torn : THeaderState::Damaged;
        return decoded;
    };
    const std::span<const std::uint8_t> first = head.first(std::min<std::size_t>(head.size(), 512));
    // An empty record has no sector to look at and passes this test; the size test below then
    // calls it torn.
    if (AnySectorBlank(first, std::min<std::int64_t>(recordLength, SectorSize))) {
        // The first sector never reached the disk, so neither did anything the header precedes,
        // unless something else of the record did: then it was there and was wiped since.
        const bool allBlank =
            recordLength == static_cast<std::int64_t>(head.size()) &&
            std::all_of(head.begin(), head.end(), [](std::uint8_t byte) { return byte == 0; });
        // When the record is longer than head, the rest is unseen and cannot be taken for blank,
        // so the answer is Damaged.
        decoded.State = allBlank ? THeaderState::Torn : THeaderState::Damaged;
        return decoded;
    }
    if (head.size() < static_cast<std::size_t>(HeaderFixedBytes) ||
        std::memcmp(head.data(), RecordMagic, sizeof RecordMagic) != 0) {
        return brokenPast(SectorSize);
    }
    // The magic and the version share the first sector, which is written whole or not at all.
    if (GetU32(&head[8]) != RecordVersion) {
        // Decided before any further field is read, as the layout behind the version is known for
        // this version only.
        decoded.State = THeaderState::OtherVersion;
        return decoded;
    }
    const std::uint32_t direction = GetU32(&head[12]);
    const std::uint64_t length = GetU64(&head[16]);
    const std::uint32_t windowSectors = GetU32(&head[40]);
    const std::uint32_t pathLength = GetU32(&head[48]);
    const std::uint32_t size = GetU32(&head[52]);
    // Halving the largest length leaves room for the sum in Windows(). The path length is bounded
    // before it is used as an offset, and the size must be exactly what EncodeHeader would derive.
    // If any of these fails, the stored size is not believed and one sector is assumed.
    if ((direction != 1 && direction != 2) || length > static_cast<std::uint64_t>(INT64_MAX / 2) ||
        windowSectors < 1 || windowSectors > MaxRewriteWindowSectors ||
        pathLength > MaxRecordPathBytes ||
        size != RoundUpToSector(HeaderFixedBytes + std::int64_t{pathLength} + DigestBytes)) {
        return brokenPast(SectorSize);
    }
    TRecordHeader& header = decoded.Header;
    header.Direction = direction == 1 ? TCipherDirection::Encrypt : TCipherDirection::Decrypt;
    header.Length = static_cast<std::int64_t>(length);
    header.Identity = {GetU64(&head[24]), GetU64(&head[32])};
    header.WindowSectors = static_cast<std::int32_t>(windowSectors);
    header.KeyCheck = GetU32(&head[44]);
    header.Size = size;
    const std::size_t used = HeaderFixedBytes + std::size_t{pathLength};
    // The size is believed from here on. A path of 1000 bytes needs 1076 bytes, so a header of
    // 1536; a record that stops at 1024 is torn.
    if (head.size() < used + DigestBytes) {
        return brokenPast(size);
    }
    header.Path.assign(reinterpret_cast<const char*>(&head[HeaderFixedBytes]), pathLength);
    // Set ahead of the digest test, so it promises plausible lengths, not that each byte of the
    // path is right.
    decoded.PathReadable = true;
    // The computed digest, equal to the stored one only when the header is valid; DecodeBlock
    // relies on it then.
    header.Digest = Digest({}, head.first(used));
    if (!std::equal(header.Digest.begin(), header.Digest.end(), head.begin() + used)) {
        return brokenPast(size);
    }
    decoded.State = THeaderState::Valid;
    return decoded;
}

// The header must have its Digest already, and checks must hold exactly WindowSectorCount(k)
// values, since the block is sized from the header and not from them.
void EncodeBlock(const TRecordHeader& header, std::int64_t k, std::span<const std::uint64_t> checks,
                 std::vector<std::uint8_t>& block) {
    const std::int32_t used = header.BlockUsedBytes(k);
    const std::int32_t hashed = used - DigestBytes;
    // Zeroing clears what a reused buffer held and leaves the field at 12 zero, which DecodeBlock
    // demands.
    block.assign(static_cast<std::size_t>(used), 0);
    PutU64(&block[0], static_cast<std::uint64_t>(k));
    PutU32(&block[8], static_cast<std::uint32_t>(checks.size()));
    for (std::size_t s = 0; s < checks.size(); ++s) {
        PutU64(&block[BlockFixedBytes + 8 * s], checks[s]);
    }
    // Starting from the header's digest ties the block to this record: one written under a
    // different header does not check out here.
    const TSHA1Digest digest =
        Digest(header.Digest, {block.data(), static_cast<std::size_t>(hashed)});
    std::memcpy(&block[static_cast<std::size_t>(hashed)], digest.data(), DigestBytes);
}

TBlockState DecodeBlock(const TRecordHeader& header, std::int64_t k,
                        std::span<const std::uint8_t> bytes, std::vector<std::uint64_t>& checks) {
    const std::int32_t sectors = header.WindowSectorCount(k);
    const std::int32_t used = header.BlockUsedBytes(k);
    const std::int32_t hashed = used - DigestBytes;
    // The size is compared first, as the reads after it depend on it. The index catches a block
    // that stands in another's place.
    const bool sound = bytes.size() >= static_cast<std::size_t>(used) &&
                       GetU64(&bytes[0]) == static_cast<std::uint64_t>(k) &&
                       GetU32(&bytes[8]) == static_cast<std::uint32_t>(sectors) &&
                       GetU32(&bytes[12]) == 0;
    if (sound) {
        const TSHA1Digest digest =
            Digest(header.Digest, bytes.first(static_cast<std::size_t>(hashed)));
        if (std::equal(digest.begin(), digest.end(), bytes.begin() + hashed)) {
            // Touched only once the digest agrees; in the other outcomes the caller's checks keep
            // their old contents.
            checks.resize(static_cast<std::size_t>(sectors));
            for (std::int32_t s = 0; s < sectors; ++s) {
                checks[static_cast<std::size_t>(s)] =
                    GetU64(&bytes[static_cast<std::size_t>(BlockFixedBytes + 8 * s)]);
            }
            return TBlockState::Valid;
        }
    }
    // A record cut short inside a sector was cut by something else than a crash: every write of
    // the record ends at the end of a block, and a crash keeps or loses whole sectors of it.
    const bool cutInsideSector =
        bytes.size() < static_cast<std::size_t>(used) && bytes.size() % SectorSize != 0;
    // With 548 bytes used: 512 present is torn, as the second sector is missing; 530 present is
    // damaged, as the cut lies inside a sector; all 548 with one wrong byte and no blank sector is
    // damaged. No bytes at all is torn.
    return AnySectorBlank(bytes, used) && !cutInsideSector ? TBlockState::Torn
                                                           : TBlockState::Damaged;
}

std::uint64_t SectorCheck(const std::uint8_t* bytes, std::int32_t length) {
    std::uint64_t check = 0;
    std::int32_t at = 0;
    for (; at + 8 <= length; at += 8) {
        std::uint64_t word;
        // Copied, as bytes need not be aligned for a 64-bit read.
        std::memcpy(&word, bytes + at, 8);
        check ^= word;
    }
    // XOR never carries from one byte to another, so the byte order can be put right once at the
    // end instead of for each word.
    if constexpr (std::endian::native != std::endian::little) {
        check = GetU64(reinterpret_cast<const std::uint8_t*>(&check));
    }
    // For a length of 11, bytes 8, 9 and 10 land at bits 0, 8 and 16. It stays zero when the
    // length is a multiple of 8.
    std::uint64_t last = 0;
    for (std::int32_t i = at; i < length; ++i) {
        last |= std::uint64_t{bytes[i]} << (8 * (i - at));
    }
    return check ^ last;
}

// The label goes in without its terminating zero.
std::uint32_t KeyCheck(const TTwofishBlock& z) {
    const TSHA1Digest digest =
        Digest({reinterpret_cast<const std::uint8_t*>(KeyCheckLabel), sizeof KeyCheckLabel - 1}, z);
    return GetU32(digest.data());
}

namespace {

// Filled from the last digit backwards, keeping leading zeros: 0x2a gives fourteen zeros and then
// 2a. The fixed width keeps different identities from sharing a name.
std::string Hex64(std::uint64_t value) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) {
        text[static_cast<std::size_t>(i)] = Digits[value & 15];
    }
    return text;
}

}  // namespace

std::string RecordName(const TFileIdentity& identity) {
    return Hex64(identity.Volume) + "-" + Hex64(identity.Index) + RecordSuffix;
}

// Looks at the suffix alone, not at the digits before it, and wants at least one character ahead
// of it: a.rewrite passes, .rewrite does not.
bool IsRecordName(const std::string& name) {
    const std::size_t suffix = sizeof RecordSuffix - 1;
    return name.size() > suffix && name.compare(name.size() - suffix, suffix, RecordSuffix) == 0;
}
