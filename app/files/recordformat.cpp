#include "recordformat.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <random>
#include <string_view>

namespace {

constexpr char RecordMagic[8] = {'Q', 'R', 'V', 'L', 'R', 'W', 'R', 'C'};
constexpr std::int32_t BlockFixedBytes = 16;
constexpr std::int32_t DigestBytes = sizeof(TSHA1Digest);
// What version 2 pads its header and blocks with: anything but zero, so that none of its sectors
// is blank.
constexpr std::uint8_t PaddingByte = 0xA5;
constexpr char KeyCheckLabel[] = "Quarvel rewrite record key check";
constexpr char FileKeyCheckLabel[] = "Quarvel rewrite record key check of one file";
constexpr char SaltLabel[] = "Quarvel rewrite record salt";
constexpr std::int32_t SectorWords = SectorSize / 8;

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

// A little-endian 64-bit word, with one load where the machine is little-endian.
std::uint64_t LoadWord(const std::uint8_t* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    if constexpr (std::endian::native != std::endian::little) {
        word = GetU64(at);
    }
    return word;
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

std::span<const std::uint8_t> BytesOf(const char* text, std::size_t length) {
    return {reinterpret_cast<const std::uint8_t*>(text), length};
}

std::uint32_t DirectionCode(TCipherDirection direction) {
    return direction == TCipherDirection::Encrypt ? 1 : 2;
}

bool Blank(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

// A sector of bytes, cut short by their end, that is missing or holds only zero bytes: what a
// write that never reached the disk leaves, as a sector is written whole or not at all.
bool AnySectorBlank(std::span<const std::uint8_t> bytes, std::int64_t length) {
    for (std::int64_t at = 0; at < length; at += SectorSize) {
        const std::int64_t end = std::min<std::int64_t>(at + SectorSize, length);
        if (end > static_cast<std::int64_t>(bytes.size())) {
            return true;
        }
        if (Blank(
                bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at)))) {
            return true;
        }
    }
    return false;
}

// The 128-bit product of a and b folded to 64 bits: the mixing step of the sector check, in the
// style of wyhash and MUM, which spreads every bit of either factor over the whole result.
#ifdef __SIZEOF_INT128__
__extension__ typedef unsigned __int128 TWideProduct;
std::uint64_t Mum(std::uint64_t a, std::uint64_t b) {
    const TWideProduct product = static_cast<TWideProduct>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}
#else
std::uint64_t Mum(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t aLow = a & 0xFFFFFFFF, aHigh = a >> 32;
    const std::uint64_t bLow = b & 0xFFFFFFFF, bHigh = b >> 32;
    const std::uint64_t low = aLow * bLow, middle1 = aHigh * bLow, middle2 = aLow * bHigh;
    const std::uint64_t high = aHigh * bHigh;
    const std::uint64_t carry =
        ((low >> 32) + (middle1 & 0xFFFFFFFF) + (middle2 & 0xFFFFFFFF)) >> 32;
    const std::uint64_t productLow = low + (middle1 << 32) + (middle2 << 32);
    const std::uint64_t productHigh = high + (middle1 >> 32) + (middle2 >> 32) + carry;
    return productLow ^ productHigh;
}
#endif

// SplitMix64 over the salt's two words: the key words of the sector check.
TSectorCheckKey CheckKeyOf(const TRecordSalt& salt) {
    std::uint64_t state = GetU64(salt.data());
    const std::uint64_t stream = GetU64(salt.data() + 8);
    const auto next = [&] {
        state += 0x9E3779B97F4A7C15;
        std::uint64_t z = state ^ stream;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        return z ^ (z >> 31);
    };
    TSectorCheckKey key;
    for (std::uint64_t& word : key.Words) {
        word = next();
    }
    key.Seed = next();
    return key;
}

// Version 2's check of a whole sector's words. Four sums of products, so that the multiplications
// overlap; each product takes a pair of words XORed with the key words of their place, so that
// the same words in two places count differently and no repetition cancels out. The sums, the
// sector's place in the file and its length are then mixed together.
std::uint64_t MixedCheck(const TSectorCheckKey& key, std::int64_t sector, const std::uint8_t* bytes,
                         std::int32_t length) {
    std::uint64_t lane[4] = {0, 0, 0, 0};
    for (std::int32_t i = 0; i < SectorWords; i += 8) {
        for (std::int32_t j = 0; j < 4; ++j) {
            const std::int32_t w = i + 2 * j;
            lane[j] +=
                Mum(LoadWord(bytes + 8 * w) ^ key.Words[static_cast<std::size_t>(w)],
                    LoadWord(bytes + 8 * w + 8) ^ key.Words[static_cast<std::size_t>(w + 1)]);
        }
    }
    const std::uint64_t place = key.Seed ^
                                (static_cast<std::uint64_t>(sector) * 0x9E3779B97F4A7C15) ^
                                (static_cast<std::uint64_t>(length) << 52);
    const std::uint64_t first = Mum(lane[0] ^ place, lane[1] ^ 0xA0761D6478BD642F);
    const std::uint64_t second = Mum(lane[2] ^ 0xE7037ED1A0B428DB, lane[3] ^ place);
    const std::uint64_t check = Mum(first ^ 0x8EBC6AF09C88C6E3, second ^ 0x589965CC75374CC3);
    return check != 0 ? check : 1;
}

}  // namespace

std::int32_t TRecordHeader::BlockUsedBytes(std::int64_t k) const {
    const std::int32_t used = BlockFixedBytes + 8 * WindowSectorCount(k) + DigestBytes;
    return Version == OldRecordVersion ? used : static_cast<std::int32_t>(RoundUpToSector(used));
}

// Taken from the full window size even for a shorter last window, so that all blocks are equally
// far apart and BlockOffset is a plain product. 64 sectors give 548, rounded up to 1024.
std::int64_t TRecordHeader::BlockBytes() const {
    return RoundUpToSector(BlockFixedBytes + 8 * std::int64_t{WindowSectors} + DigestBytes);
}

std::vector<std::uint8_t> EncodeHeader(TRecordHeader& header) {
    header.WindowSectors = std::clamp(header.WindowSectors, 1, MaxRewriteWindowSectors);
    if (header.Path.size() > static_cast<std::size_t>(MaxRecordPathBytes)) {
        header.Path.resize(static_cast<std::size_t>(MaxRecordPathBytes));
    }
    const bool old = header.Version == OldRecordVersion;
    const std::int32_t fixed = HeaderFixedBytes(header.Version);
    const auto pathLength = static_cast<std::int32_t>(header.Path.size());
    const std::int32_t used = fixed + pathLength;
    header.Size = RoundUpToSector(used + DigestBytes);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(header.Size), old ? 0 : PaddingByte);
    std::memcpy(bytes.data(), RecordMagic, sizeof RecordMagic);
    PutU32(&bytes[8], header.Version);
    PutU32(&bytes[12], DirectionCode(header.Direction));
    PutU64(&bytes[16], static_cast<std::uint64_t>(header.Length));
    PutU64(&bytes[24], header.Identity.Volume);
    PutU64(&bytes[32], header.Identity.Index);
    PutU32(&bytes[40], static_cast<std::uint32_t>(header.WindowSectors));
    PutU32(&bytes[44], header.KeyCheck);
    PutU32(&bytes[48], static_cast<std::uint32_t>(pathLength));
    PutU32(&bytes[52], static_cast<std::uint32_t>(header.Size));
    if (!old) {
        std::memcpy(&bytes[56], header.Salt.data(), header.Salt.size());
    }
    std::memcpy(&bytes[static_cast<std::size_t>(fixed)], header.Path.data(), header.Path.size());
    header.Digest = Digest({}, {bytes.data(), static_cast<std::size_t>(used)});
    std::memcpy(&bytes[static_cast<std::size_t>(used)], header.Digest.data(), DigestBytes);
    header.CheckKey = CheckKeyOf(header.Salt);
    return bytes;
}

namespace {

// The fixed part's fields, when they are those of a header this program reads: the version is
// known and every field within its bounds.
struct TFixedPart {
    std::uint32_t Version;
    std::uint32_t Direction;
    std::uint64_t Length;
    std::uint32_t WindowSectors;
    std::uint32_t PathLength;
    std::uint32_t Size;
};

bool KnownVersion(std::uint32_t version) {
    return version == OldRecordVersion || version == RecordVersion;
}

std::optional<TFixedPart> SoundFixedPart(std::span<const std::uint8_t> head) {
    if (head.size() < static_cast<std::size_t>(HeaderFixedBytes(OldRecordVersion)) ||
        std::memcmp(head.data(), RecordMagic, sizeof RecordMagic) != 0) {
        return std::nullopt;
    }
    const TFixedPart fixed{GetU32(&head[8]),  GetU32(&head[12]), GetU64(&head[16]),
                           GetU32(&head[40]), GetU32(&head[48]), GetU32(&head[52])};
    if (!KnownVersion(fixed.Version) ||
        head.size() < static_cast<std::size_t>(HeaderFixedBytes(fixed.Version)) ||
        (fixed.Direction != 1 && fixed.Direction != 2) ||
        fixed.Length > static_cast<std::uint64_t>(INT64_MAX / 2) || fixed.WindowSectors < 1 ||
        fixed.WindowSectors > MaxRewriteWindowSectors || fixed.PathLength > MaxRecordPathBytes ||
        fixed.Size != RoundUpToSector(HeaderFixedBytes(fixed.Version) +
                                      std::int64_t{fixed.PathLength} + DigestBytes)) {
        return std::nullopt;
    }
    return fixed;
}

}  // namespace

TDecodedHeader DecodeHeader(std::span<const std::uint8_t> head, std::int64_t recordLength) {
    TDecodedHeader decoded;
    head = head.first(std::min<std::size_t>(
        head.size(), static_cast<std::size_t>(std::max<std::int64_t>(recordLength, 0))));
    // Torn when nothing can lie past the header; damaged otherwise. The header's size is known
    // only from a sound fixed part; without one, no header ends before the first sector does.
    const auto brokenPast = [&](std::int64_t headerSize) {
        decoded.State = recordLength <= headerSize ? THeaderState::Torn : THeaderState::Damaged;
        return decoded;
    };
    const std::span<const std::uint8_t> first = head.first(std::min<std::size_t>(head.size(), 512));
    if (AnySectorBlank(first, std::min<std::int64_t>(recordLength, SectorSize))) {
        // The first sector never reached the disk, so neither did anything the header precedes,
        // unless something else of the record did: then it was there and was wiped since.
        const bool allBlank = recordLength == static_cast<std::int64_t>(head.size()) && Blank(head);
        decoded.State = allBlank ? THeaderState::Torn : THeaderState::Damaged;
        return decoded;
    }
    if (head.size() < static_cast<std::size_t>(HeaderFixedBytes(OldRecordVersion)) ||
        std::memcmp(head.data(), RecordMagic, sizeof RecordMagic) != 0) {
        return brokenPast(SectorSize);
    }
    // The magic and the version share the first sector, which is written whole or not at all.
    if (!KnownVersion(GetU32(&head[8]))) {
        decoded.State = THeaderState::OtherVersion;
        return decoded;
    }
    const std::optional<TFixedPart> fixed = SoundFixedPart(head);
    if (!fixed) {
        return brokenPast(SectorSize);
    }
    TRecordHeader& header = decoded.Header;
    header.Version = fixed->Version;
    header.Direction =
        fixed->Direction == 1 ? TCipherDirection::Encrypt : TCipherDirection::Decrypt;
    header.Length = static_cast<std::int64_t>(fixed->Length);
    header.Identity = {GetU64(&head[24]), GetU64(&head[32])};
    header.WindowSectors = static_cast<std::int32_t>(fixed->WindowSectors);
    header.KeyCheck = GetU32(&head[44]);
    header.Size = fixed->Size;
    const auto fixedBytes = static_cast<std::size_t>(HeaderFixedBytes(header.Version));
    if (header.Version != OldRecordVersion) {
        std::memcpy(header.Salt.data(), &head[56], header.Salt.size());
    }
    const std::size_t used = fixedBytes + std::size_t{fixed->PathLength};
    if (head.size() < used + DigestBytes) {
        return brokenPast(header.Size);
    }
    header.Path.assign(reinterpret_cast<const char*>(&head[fixedBytes]), fixed->PathLength);
    decoded.PathReadable = true;
    header.Digest = Digest({}, head.first(used));
    const bool padded = header.Version == OldRecordVersion ||
                        (head.size() >= static_cast<std::size_t>(header.Size) &&
                         std::all_of(head.begin() + static_cast<std::ptrdiff_t>(used + DigestBytes),
                                     head.begin() + header.Size,
                                     [](std::uint8_t byte) { return byte == PaddingByte; }));
    if (!std::equal(header.Digest.begin(), header.Digest.end(), head.begin() + used) || !padded) {
        return brokenPast(header.Size);
    }
    header.CheckKey = CheckKeyOf(header.Salt);
    decoded.State = THeaderState::Valid;
    return decoded;
}

std::optional<THeaderPeek> PeekHeader(std::span<const std::uint8_t> head) {
    const std::optional<TFixedPart> fixed = SoundFixedPart(head);
    if (!fixed) {
        return std::nullopt;
    }
    const auto fixedBytes = static_cast<std::size_t>(HeaderFixedBytes(fixed->Version));
    if (head.size() < fixedBytes + fixed->PathLength) {
        return std::nullopt;
    }
    return THeaderPeek{
        static_cast<std::int64_t>(fixed->Length),
        {GetU64(&head[24]), GetU64(&head[32])},
        std::string(reinterpret_cast<const char*>(&head[fixedBytes]), fixed->PathLength)};
}

void EncodeBlock(const TRecordHeader& header, std::int64_t k, std::span<const std::uint64_t> checks,
                 std::vector<std::uint8_t>& block) {
    const std::int32_t hashed = BlockFixedBytes + 8 * static_cast<std::int32_t>(checks.size());
    block.assign(static_cast<std::size_t>(header.BlockUsedBytes(k)),
                 header.Version == OldRecordVersion ? 0 : PaddingByte);
    PutU64(&block[0], static_cast<std::uint64_t>(k));
    PutU32(&block[8], static_cast<std::uint32_t>(checks.size()));
    PutU32(&block[12], 0);
    for (std::size_t s = 0; s < checks.size(); ++s) {
        PutU64(&block[BlockFixedBytes + 8 * s], checks[s]);
    }
    const TSHA1Digest digest =
        Digest(header.Digest, {block.data(), static_cast<std::size_t>(hashed)});
    std::memcpy(&block[static_cast<std::size_t>(hashed)], digest.data(), DigestBytes);
}

TBlockState DecodeBlock(const TRecordHeader& header, std::int64_t k,
                        std::span<const std::uint8_t> bytes, std::vector<std::uint64_t>& checks) {
    const std::int32_t sectors = header.WindowSectorCount(k);
    const std::int32_t used = header.BlockUsedBytes(k);
    const std::int32_t hashed = BlockFixedBytes + 8 * sectors;
    const bool sound = bytes.size() >= static_cast<std::size_t>(used) &&
                       GetU64(&bytes[0]) == static_cast<std::uint64_t>(k) &&
                       GetU32(&bytes[8]) == static_cast<std::uint32_t>(sectors) &&
                       GetU32(&bytes[12]) == 0;
    if (sound) {
        const TSHA1Digest digest =
            Digest(header.Digest, bytes.first(static_cast<std::size_t>(hashed)));
        const bool padded = header.Version == OldRecordVersion ||
                            std::all_of(bytes.begin() + hashed + DigestBytes, bytes.begin() + used,
                                        [](std::uint8_t byte) { return byte == PaddingByte; });
        if (std::equal(digest.begin(), digest.end(), bytes.begin() + hashed) && padded) {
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
    return AnySectorBlank(bytes, used) && !cutInsideSector ? TBlockState::Torn
                                                           : TBlockState::Damaged;
}

bool SurvivingChecks(const TRecordHeader& header, std::int64_t k,
                     std::span<const std::uint8_t> bytes, std::vector<TSurvivingCheck>& checks) {
    checks.clear();
    const std::int32_t sectors = header.WindowSectorCount(k);
    const auto there = [&](std::size_t sector) {
        const std::size_t from = sector * SectorSize;
        return from + SectorSize <= bytes.size() && !Blank(bytes.subspan(from, SectorSize));
    };
    if (there(0) &&
        (GetU64(&bytes[0]) != static_cast<std::uint64_t>(k) ||
         GetU32(&bytes[8]) != static_cast<std::uint32_t>(sectors) || GetU32(&bytes[12]) != 0)) {
        return false;
    }
    // A check never straddles two sectors: the fixed part and each check are 8-byte aligned.
    for (std::int32_t s = 0; s < sectors; ++s) {
        const auto at = static_cast<std::size_t>(BlockFixedBytes + 8 * s);
        if (there(at / SectorSize)) {
            checks.push_back({s, GetU64(&bytes[at])});
        }
    }
    return true;
}

std::uint64_t SectorCheck(const TRecordHeader& header, std::int64_t sector,
                          const std::uint8_t* bytes, std::int32_t length) {
    if (header.Version == OldRecordVersion) {
        std::uint64_t check = 0;
        std::int32_t at = 0;
        for (; at + 8 <= length; at += 8) {
            check ^= LoadWord(bytes + at);
        }
        std::uint64_t last = 0;
        for (std::int32_t i = at; i < length; ++i) {
            last |= std::uint64_t{bytes[i]} << (8 * (i - at));
        }
        return check ^ last;
    }
    if (length == SectorSize) {
        return MixedCheck(header.CheckKey, sector, bytes, length);
    }
    // The file's last sector, padded with zero bytes; its length tells it from a whole one.
    std::uint8_t padded[SectorSize] = {};
    std::memcpy(padded, bytes, static_cast<std::size_t>(std::clamp(length, 0, SectorSize)));
    return MixedCheck(header.CheckKey, sector, padded, length);
}

TRecordSalt NewRecordSalt(const TFileIdentity& identity, const std::string& path) {
    std::vector<std::uint8_t> seed;
    const auto add = [&](std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            seed.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    try {
        std::random_device random;
        for (int i = 0; i < 8; ++i) {
            add(random());
        }
    } catch (const std::exception&) {
        // No random source: the time and the file below still set this record apart.
    }
    add(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    add(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    add(identity.Volume);
    add(identity.Index);
    seed.insert(seed.end(), path.begin(), path.end());
    const TSHA1Digest digest = Digest(BytesOf(SaltLabel, sizeof SaltLabel - 1), seed);
    TRecordSalt salt;
    std::copy_n(digest.begin(), salt.size(), salt.begin());
    return salt;
}

std::uint32_t KeyCheck(const TRecordHeader& header, const TTwofishBlock& z) {
    if (header.Version == OldRecordVersion) {
        return GetU32(Digest(BytesOf(KeyCheckLabel, sizeof KeyCheckLabel - 1), z).data());
    }
    std::vector<std::uint8_t> bound(FileKeyCheckLabel,
                                    FileKeyCheckLabel + sizeof FileKeyCheckLabel - 1);
    bound.insert(bound.end(), header.Salt.begin(), header.Salt.end());
    std::uint8_t identity[16];
    PutU64(identity, header.Identity.Volume);
    PutU64(identity + 8, header.Identity.Index);
    bound.insert(bound.end(), identity, identity + sizeof identity);
    return GetU32(Digest(bound, z).data());
}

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

namespace {

std::optional<std::uint64_t> ParseHex64(std::string_view text) {
    if (text.size() != 16) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char digit : text) {
        std::uint64_t nibble;
        if (digit >= '0' && digit <= '9') {
            nibble = static_cast<std::uint64_t>(digit - '0');
        } else if (digit >= 'a' && digit <= 'f') {
            nibble = static_cast<std::uint64_t>(digit - 'a' + 10);
        } else {
            return std::nullopt;
        }
        value = (value << 4) | nibble;
    }
    return value;
}

}  // namespace

std::uint64_t RecordPathHash(const std::string& absolutePath) {
    return GetU64(Digest({}, BytesOf(absolutePath.data(), absolutePath.size())).data());
}

std::string RecordName(const TFileIdentity& identity, const std::string& absolutePath) {
    return Hex64(identity.Volume) + "-" + Hex64(identity.Index) + "-" +
           Hex64(RecordPathHash(absolutePath)) + RecordSuffix;
}

std::string OldRecordName(const TFileIdentity& identity) {
    return Hex64(identity.Volume) + "-" + Hex64(identity.Index) + RecordSuffix;
}

// Looks at the suffix alone, not at the digits before it, and wants at least one character ahead
// of it: a.rewrite passes, .rewrite does not.
bool IsRecordName(const std::string& name) {
    const std::size_t suffix = sizeof RecordSuffix - 1;
    return name.size() > suffix && name.compare(name.size() - suffix, suffix, RecordSuffix) == 0;
}

std::optional<TRecordNameParts> ParseRecordName(const std::string& name) {
    if (!IsRecordName(name)) {
        return std::nullopt;
    }
    const std::string_view stem =
        std::string_view(name).substr(0, name.size() - (sizeof RecordSuffix - 1));
    if ((stem.size() != 33 && stem.size() != 50) || stem[16] != '-' ||
        (stem.size() == 50 && stem[33] != '-')) {
        return std::nullopt;
    }
    const auto volume = ParseHex64(stem.substr(0, 16));
    const auto index = ParseHex64(stem.substr(17, 16));
    if (!volume || !index) {
        return std::nullopt;
    }
    TRecordNameParts parts{{*volume, *index}, std::nullopt};
    if (stem.size() == 50) {
        parts.PathHash = ParseHex64(stem.substr(34, 16));
        if (!parts.PathHash) {
            return std::nullopt;
        }
    }
    return parts;
}
