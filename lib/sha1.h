#pragma once

#include <array>
#include <cstdint>

// The digest in FIPS 180-4 byte order: H0 .. H4, each most significant byte first.
using TSHA1Digest = std::array<std::uint8_t, 20>;

// Running state of one digest; a plain record without pointers, so zero-filling wipes it.
// Invariants between calls: BlockFill is 0 .. 63, Block[BlockFill .. 63] are zero, and
// BitCountHigh:BitCountLow is 8 times the bytes fed since SHA1Init, modulo 2^64.
struct TSHA1Context {
    std::uint32_t ChainWords[5];
    std::uint32_t BitCountHigh, BitCountLow;
    std::uint8_t Block[64];
    std::int32_t BlockFill;
};

void SHA1Init(TSHA1Context& context);
// count >= 0; with count 0 data is not read and may be null.
void SHA1Update(TSHA1Context& context, const void* data, std::int32_t count);
// Writes the digest and leaves every byte of the context zero.
void SHA1Final(TSHA1Context& context, TSHA1Digest& digest);
