// The rewrite record's decoder over any bytes, of either version it reads: it never reads outside
// them and never fails; what it takes for valid encodes back to the same bytes; the checks that a
// block that does not check out still holds are read from within it; a valid block cut inside a
// sector is damage; and once a record as written (its padding as its version writes it) holds
// blocks, a flipped bit in what a header or block covers is never taken for a tear (which would
// let a command remove the record or stop its walk early and rewrite windows twice): it is damage,
// or, in the version field, another record format.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "recordformat.h"

namespace {

using TSpan = std::span<const std::uint8_t>;

// Block k's used bytes as the record holds them, shorter where it ends.
TSpan BlockBytesOf(TSpan record, const TRecordHeader& header, std::int64_t k) {
    const std::int64_t offset = header.BlockOffset(k);
    if (offset >= static_cast<std::int64_t>(record.size())) {
        return {};
    }
    return record.subspan(static_cast<std::size_t>(offset),
                          std::min<std::size_t>(header.BlockUsedBytes(k),
                                                record.size() - static_cast<std::size_t>(offset)));
}

bool SectorBlank(TSpan record, std::size_t position) {
    const std::size_t from = position / SectorSize * SectorSize;
    const std::size_t to = std::min(record.size(), from + SectorSize);
    for (std::size_t i = from; i < to; ++i) {
        if (record[i] != 0) {
            return false;
        }
    }
    return true;
}

// The count of leading blocks that check out.
std::int64_t ValidBlocks(TSpan record, const TRecordHeader& header) {
    std::vector<std::uint64_t> checks;
    std::int64_t k = 0;
    while (k < header.Windows() &&
           DecodeBlock(header, k, BlockBytesOf(record, header, k), checks) == TBlockState::Valid) {
        ++k;
    }
    return k;
}

// The bytes of the header that its digest, or in version 2 its padding too, make it check out by.
std::size_t HeaderCovered(const TRecordHeader& header) {
    return header.Version == OldRecordVersion
               ? HeaderFixedBytes(header.Version) + header.Path.size() + sizeof(TSHA1Digest)
               : static_cast<std::size_t>(header.Size);
}

void CheckRoundTrips(TSpan record, const TDecodedHeader& decoded) {
    TRecordHeader header = decoded.Header;
    const std::vector<std::uint8_t> encoded = EncodeHeader(header);
    const std::size_t hashed = HeaderCovered(header);
    Require(header.Size == decoded.Header.Size && encoded.size() >= hashed &&
                std::memcmp(encoded.data(), record.data(), hashed) == 0,
            "a valid header does not encode back to its bytes");
    std::vector<std::uint64_t> checks;
    std::vector<std::uint8_t> block;
    const std::int64_t valid = ValidBlocks(record, header);
    for (std::int64_t k = 0; k < valid; ++k) {
        const TSpan bytes = BlockBytesOf(record, header, k);
        Require(DecodeBlock(header, k, bytes, checks) == TBlockState::Valid,
                "a block decodes twice");
        EncodeBlock(header, k, checks, block);
        Require(block.size() == bytes.size() &&
                    std::memcmp(block.data(), bytes.data(), block.size()) == 0,
                "a valid block does not encode back to its bytes");
    }
}

// Whether the record's padding is as its version writes it: zero bytes in version 1, whose
// blocks' padding is not even written; in version 2, padding that a valid header or block covers.
// Padding of other bytes could hold the digest of a header or block one bit away, which no record
// written holds.
bool PaddingAsWritten(TSpan record, const TRecordHeader& header, std::int64_t valid) {
    if (header.Version != OldRecordVersion) {
        return true;
    }
    const auto zero = [&](std::int64_t from, std::int64_t to) {
        to = std::min<std::int64_t>(to, static_cast<std::int64_t>(record.size()));
        for (std::int64_t i = from; i < to; ++i) {
            if (record[static_cast<std::size_t>(i)] != 0) {
                return false;
            }
        }
        return true;
    };
    const auto hashed = static_cast<std::int64_t>(HeaderCovered(header));
    if (!zero(hashed, header.Size)) {
        return false;
    }
    for (std::int64_t k = 0; k < valid; ++k) {
        if (!zero(header.BlockOffset(k) + header.BlockUsedBytes(k), header.BlockOffset(k + 1))) {
            return false;
        }
    }
    return true;
}

// One bit flipped at each of a few places the input itself chooses, in a record as written.
void CheckFlips(TSpan record, const TDecodedHeader& decoded) {
    const TRecordHeader& header = decoded.Header;
    const std::int64_t valid = ValidBlocks(record, header);
    if (valid == 0 || !PaddingAsWritten(record, header, valid)) {
        return;
    }
    const std::size_t hashed = HeaderCovered(header);
    std::uint32_t state = static_cast<std::uint32_t>(record.size()) * 2654435761u;
    std::vector<std::uint8_t> damaged(record.begin(), record.end());
    std::vector<std::uint64_t> checks;
    for (int flip = 0; flip < 16; ++flip) {
        state = state * 1664525u + 1013904223u;
        const std::size_t at = state % record.size();
        const auto bit = static_cast<std::uint8_t>(1u << ((state >> 24) % 8));
        damaged[at] ^= bit;
        const TSpan bytes(damaged);
        const bool blank = SectorBlank(bytes, at);
        const TDecodedHeader again = DecodeHeader(bytes, static_cast<std::int64_t>(bytes.size()));
        if (at < hashed) {
            const bool version = at >= 8 && at < 12;
            Require(again.State == (version ? THeaderState::OtherVersion : THeaderState::Damaged) ||
                        (blank && again.State == THeaderState::Torn),
                    "a flipped bit in a header with blocks behind it is not damage");
        } else {
            Require(again.State == THeaderState::Valid, "a flip past the header changed it");
            const std::int64_t k =
                (static_cast<std::int64_t>(at) - header.Size) / header.BlockBytes();
            const std::int64_t into = static_cast<std::int64_t>(at) - header.BlockOffset(k);
            if (at >= static_cast<std::size_t>(header.Size) && k < valid &&
                into < header.BlockUsedBytes(k)) {
                const TBlockState state2 =
                    DecodeBlock(header, k, BlockBytesOf(bytes, header, k), checks);
                Require(state2 == TBlockState::Damaged || (blank && state2 == TBlockState::Torn),
                        "a flipped bit in a block is not damage");
            }
        }
        damaged[at] ^= bit;
    }
}

// A crash keeps or loses whole sectors, so a valid block cut short just past a sector's start, or
// just before its end, was cut by something else: it is damage, never a tear.
void CheckCuts(TSpan record, const TRecordHeader& header) {
    std::vector<std::uint64_t> checks;
    const std::int64_t valid = ValidBlocks(record, header);
    for (std::int64_t k = 0; k < valid; ++k) {
        const TSpan bytes = BlockBytesOf(record, header, k);
        for (std::size_t sector = 0; sector * SectorSize < bytes.size(); ++sector) {
            for (const std::size_t cut : {sector * SectorSize + 1, (sector + 1) * SectorSize - 1}) {
                if (cut < bytes.size()) {
                    Require(
                        DecodeBlock(header, k, bytes.first(cut), checks) == TBlockState::Damaged,
                        "a block cut inside a sector is not damage");
                }
            }
        }
    }
}

// What a block that does not check out still holds is read from within its bytes, each check
// where the block puts it.
void CheckSurvivingChecks(TSpan record, const TRecordHeader& header) {
    std::vector<std::uint64_t> checks;
    std::vector<TSurvivingCheck> surviving;
    for (std::int64_t k = 0;
         k < header.Windows() && header.BlockOffset(k) < static_cast<std::int64_t>(record.size());
         ++k) {
        const TSpan bytes = BlockBytesOf(record, header, k);
        if (DecodeBlock(header, k, bytes, checks) == TBlockState::Valid ||
            !SurvivingChecks(header, k, bytes, surviving)) {
            continue;
        }
        for (const TSurvivingCheck& check : surviving) {
            const std::size_t at = 16 + 8 * static_cast<std::size_t>(check.Sector);
            Require(check.Sector >= 0 && check.Sector < header.WindowSectorCount(k) &&
                        at + 8 <= bytes.size(),
                    "a surviving check lies outside its block");
            std::uint64_t value = 0;
            for (int i = 7; i >= 0; --i) {
                value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
            }
            Require(value == check.Check, "a surviving check is not the block's own");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TSpan record(data, size);
    const TDecodedHeader decoded = DecodeHeader(record, static_cast<std::int64_t>(size));
    if (decoded.State != THeaderState::Valid) {
        // What does not check out is read no further; the blocks need a valid header.
        return 0;
    }
    CheckRoundTrips(record, decoded);
    CheckFlips(record, decoded);
    CheckSurvivingChecks(record, decoded.Header);
    CheckCuts(record, decoded.Header);
    return 0;
}
