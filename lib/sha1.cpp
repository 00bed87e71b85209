#include "sha1.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <utility>

#include "compiler.h"
#include "processor.h"
#include "tools.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define QUARVEL_SHA1_SHA_EXTENSIONS 1
#endif

namespace {

// H(0), FIPS 180-4 section 5.3.1.
constexpr std::uint32_t InitialHashValue[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                               0xC3D2E1F0};
// K for steps 0-19, 20-39, 40-59 and 60-79, FIPS 180-4 section 4.2.1.
constexpr std::uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

constexpr std::size_t BlockSize = 64;
// Block bytes 56 .. 63 of the last block carry the message length.
constexpr std::int32_t LengthOffset = 56;

std::uint32_t Ch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) ^ (~x & z);
}
std::uint32_t Parity(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}
std::uint32_t Maj(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) ^ (x & z) ^ (y & z);
}

std::uint32_t LoadBigEndian32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

void StoreBigEndian32(std::uint32_t word, std::uint8_t* bytes) {
    bytes[0] = static_cast<std::uint8_t>(word >> 24);
    bytes[1] = static_cast<std::uint8_t>(word >> 16);
    bytes[2] = static_cast<std::uint8_t>(word >> 8);
    bytes[3] = static_cast<std::uint8_t>(word);
}

// FIPS 180-4 section 6.1.2 over blockCount consecutive 64-byte blocks.
void CompressPortable(std::uint32_t (&chain)[5], const std::uint8_t* blocks,
                      std::size_t blockCount) {
    std::uint32_t W[80];
    for (; blockCount > 0; --blockCount, blocks += BlockSize) {
        for (int t = 0; t < 16; ++t) {
            W[t] = LoadBigEndian32(blocks + 4 * t);
        }

        std::uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3], e = chain[4];
        // W(t) for t >= 16 is computed in the step that first uses it, which keeps the
        // schedule's recurrence in registers.
        auto step = [&](int t, std::uint32_t f, std::uint32_t k) {
            if (t >= 16) {
                W[t] = LRot32(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
            }
            const std::uint32_t T = LRot32(a, 5) + f + e + k + W[t];
            e = d;
            d = c;
            c = LRot32(b, 30);
            b = a;
            a = T;
        };
        QUARVEL_UNROLL(20)
        for (int t = 0; t < 20; ++t) {
            step(t, Ch(b, c, d), K[0]);
        }
        QUARVEL_UNROLL(20)
        for (int t = 20; t < 40; ++t) {
            step(t, Parity(b, c, d), K[1]);
        }
        QUARVEL_UNROLL(20)
        for (int t = 40; t < 60; ++t) {
            step(t, Maj(b, c, d), K[2]);
        }
        QUARVEL_UNROLL(20)
        for (int t = 60; t < 80; ++t) {
            step(t, Parity(b, c, d), K[3]);
        }

        chain[0] += a;
        chain[1] += b;
        chain[2] += c;
        chain[3] += d;
        chain[4] += e;
    }
    SecureZero(W, sizeof W);
}

#if QUARVEL_SHA1_SHA_EXTENSIONS

// Register layout of the SHA instructions: a word vector holds its first word in lane 3 (the most
// significant) down to its fourth in lane 0. abcd holds a .. d; w[j % 4] holds the schedule
// words W(4j) .. W(4j + 3) while they are in use; e[] alternately carries the e input of the next
// four steps (e added to their first word) and the a from which the following group derives its e.

// Steps t = 4i .. 4i + 3, together with the part of the schedule that can be computed meanwhile:
// group i starts W(4(i + 3)) with sha1msg1, adds W(4i) into W(4(i + 2)) and completes W(4(i + 1))
// with sha1msg2.
template <int i>
QUARVEL_TARGET("sha,sse4.1,ssse3")
QUARVEL_ALWAYS_INLINE void ShaExtensionsSteps4(__m128i& abcd, __m128i (&e)[2], __m128i (&w)[4]) {
    if constexpr (i == 0) {
        e[0] = _mm_add_epi32(e[0], w[0]);
    } else {
        e[i % 2] = _mm_sha1nexte_epu32(e[i % 2], w[i % 4]);
    }
    e[(i + 1) % 2] = abcd;
    if constexpr (i >= 3 && i <= 18) {
        w[(i + 1) % 4] = _mm_sha1msg2_epu32(w[(i + 1) % 4], w[i % 4]);
    }
    abcd = _mm_sha1rnds4_epu32(abcd, e[i % 2], i / 5);
    if constexpr (i >= 1 && i <= 16) {
        w[(i + 3) % 4] = _mm_sha1msg1_epu32(w[(i + 3) % 4], w[i % 4]);
    }
    if constexpr (i >= 2 && i <= 17) {
        w[(i + 2) % 4] = _mm_xor_si128(w[(i + 2) % 4], w[i % 4]);
    }
}

template <int... i>
QUARVEL_TARGET("sha,sse4.1,ssse3")
QUARVEL_ALWAYS_INLINE void ShaExtensionsSteps80(__m128i& abcd, __m128i (&e)[2], __m128i (&w)[4],
                                                std::integer_sequence<int, i...>) {
    (ShaExtensionsSteps4<i>(abcd, e, w), ...);
}

// The same compression as CompressPortable, with the SHA instructions.
QUARVEL_TARGET("sha,sse4.1,ssse3")
void CompressShaExtensions(std::uint32_t (&chain)[5], const std::uint8_t* blocks,
                           std::size_t blockCount) {
    // Reverses all 16 bytes, so the big-endian words of the message land in lanes 3 .. 0.
    const __m128i byteReverse = _mm_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f);
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chain)), 0x1B);
    __m128i eLane = _mm_set_epi32(static_cast<int>(chain[4]), 0, 0, 0);

    for (; blockCount > 0; --blockCount, blocks += BlockSize) {
        const __m128i abcdSave = abcd;
        const __m128i eSave = eLane;
        __m128i w[4];
        for (int j = 0; j < 4; ++j) {
            w[j] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * j)), byteReverse);
        }
        __m128i e[2] = {eLane, abcd};
        ShaExtensionsSteps80(abcd, e, w, std::make_integer_sequence<int, 20>{});
        // e[0] holds the a that entered steps 76 .. 79; rotated by 30 it is the final e.
        eLane = _mm_sha1nexte_epu32(e[0], eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), _mm_shuffle_epi32(abcd, 0x1B));
    chain[4] = static_cast<std::uint32_t>(_mm_extract_epi32(eLane, 3));

    // The schedule lived only in vector registers; clear them all so no message word stays behind.
    // Other compilers have no way to name the registers, and leave them as they are.
#if QUARVEL_GNU
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
        "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
        "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
        "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
        "pxor %%xmm15, %%xmm15"
        :
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#endif
}

#endif

TSHA1Engine FastestEngine() {
    return SHA1EngineAvailable(TSHA1Engine::ShaExtensions) ? TSHA1Engine::ShaExtensions
                                                           : TSHA1Engine::Portable;
}

// Process-wide choice of engine, made once on first use; not part of any digest's state.
std::atomic<TSHA1Engine>& ActiveEngine() {
    static std::atomic<TSHA1Engine> engine{FastestEngine()};
    return engine;
}

void CompressBlocks(std::uint32_t (&chain)[5], const std::uint8_t* blocks, std::size_t blockCount) {
#if QUARVEL_SHA1_SHA_EXTENSIONS
    if (ActiveEngine().load(std::memory_order_relaxed) == TSHA1Engine::ShaExtensions) {
        CompressShaExtensions(chain, blocks, blockCount);
        return;
    }
#endif
    CompressPortable(chain, blocks, blockCount);
}

// Processes the full Block and leaves it zero, as the buffering invariant requires; the
// message bytes it held go with it.
void SHA1Compress(TSHA1Context& context) {
    CompressBlocks(context.ChainWords, context.Block, 1);
    SecureZero(context.Block, sizeof context.Block);
}

}  // namespace

bool SHA1EngineAvailable(TSHA1Engine engine) {
    switch (engine) {
        case TSHA1Engine::Portable:
            return true;
        case TSHA1Engine::ShaExtensions:
#if QUARVEL_SHA1_SHA_EXTENSIONS
            return ProcessorHas(TProcessorFeature::SHA) && ProcessorHas(TProcessorFeature::SSE41) &&
                   ProcessorHas(TProcessorFeature::SSSE3);
#else
            return false;
#endif
    }
    return false;
}

void SHA1SetEngine(TSHA1Engine engine) {
    // Never switch to code the processor cannot run; SHA1CurrentEngine then still tells the truth.
    if (SHA1EngineAvailable(engine)) {
        ActiveEngine().store(engine, std::memory_order_relaxed);
    }
}

TSHA1Engine SHA1CurrentEngine() {
    return ActiveEngine().load(std::memory_order_relaxed);
}

void SHA1Init(TSHA1Context& context) {
    context.BitCountHigh = 0;
    context.BitCountLow = 0;
    context.BlockFill = 0;
    std::memset(context.Block, 0, sizeof context.Block);
    std::copy(std::begin(InitialHashValue), std::end(InitialHashValue), context.ChainWords);
}

// The state after this call is exactly that of storing the bytes into Block one at a time and
// compressing each time it fills; whole blocks are compressed straight from the caller's bytes,
// which leaves Block zero just as compressing it would.
void SHA1Update(TSHA1Context& context, const void* data, std::int32_t count) {
    if (count <= 0) {
        return;  // nothing to read; a negative count is a caller error and is not acted on
    }
    // Adding count to BitCountLow eight times, carrying into BitCountHigh, is one 64-bit
    // addition of 8 * count to BitCountHigh:BitCountLow modulo 2^64.
    const std::uint64_t bits = ((std::uint64_t{context.BitCountHigh} << 32) | context.BitCountLow) +
                               8 * static_cast<std::uint64_t>(count);
    context.BitCountHigh = static_cast<std::uint32_t>(bits >> 32);
    context.BitCountLow = static_cast<std::uint32_t>(bits);

    const auto* bytes = static_cast<const std::uint8_t*>(data);
    auto left = static_cast<std::size_t>(count);
    if (context.BlockFill > 0) {
        const auto fill = static_cast<std::size_t>(context.BlockFill);
        const std::size_t take = std::min(left, BlockSize - fill);
        std::memcpy(context.Block + fill, bytes, take);
        bytes += take;
        left -= take;
        if (fill + take < BlockSize) {
            context.BlockFill = static_cast<std::int32_t>(fill + take);
            return;
        }
        context.BlockFill = 0;
        SHA1Compress(context);
    }
    const std::size_t wholeBlocks = left / BlockSize;
    if (wholeBlocks > 0) {
        CompressBlocks(context.ChainWords, bytes, wholeBlocks);
        bytes += wholeBlocks * BlockSize;
        left -= wholeBlocks * BlockSize;
    }
    std::memcpy(context.Block, bytes, left);
    context.BlockFill = static_cast<std::int32_t>(left);
}

void SHA1Final(TSHA1Context& context, TSHA1Digest& digest) {
    // The end-of-message bit; the bytes behind it are already zero, so no padding is written.
    context.Block[context.BlockFill] = 0x80;
    if (context.BlockFill >= LengthOffset) {
        SHA1Compress(context);
    }
    StoreBigEndian32(context.BitCountHigh, context.Block + LengthOffset);
    StoreBigEndian32(context.BitCountLow, context.Block + LengthOffset + 4);
    SHA1Compress(context);
    for (int i = 0; i < 5; ++i) {
        StoreBigEndian32(context.ChainWords[i], digest.data() + 4 * i);
    }
    SecureZero(&context, sizeof context);
}
