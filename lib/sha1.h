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

// Compression engines. The fastest one the processor can run is chosen on first use; tests and
// benchmarks switch between them. Every engine yields the same digests and the same context
// after every call.
enum class TSHA1Engine { Portable, ShaExtensions };
bool SHA1EngineAvailable(TSHA1Engine engine);  // can this processor run it
void SHA1SetEngine(TSHA1Engine engine);        // precondition: available
TSHA1Engine SHA1CurrentEngine();
