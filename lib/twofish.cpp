#include "twofish.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "compiler.h"
#include "processor.h"
#include "tools.h"

// The hand-scheduled encryption chain is GNU inline assembly for x86-64: g++ and clang build it
// on Linux and mingw alike, the compiler taking care of either calling convention.
#if QUARVEL_GNU && defined(__x86_64__)
#define QUARVEL_TWOFISH_X86 1
#else
#define QUARVEL_TWOFISH_X86 0
#endif

namespace {

// The fixed permutations of the Twofish paper, built there from 4-bit tables t0 .. t3.
constexpr std::uint8_t q0[256] = {
    0xA9, 0x67, 0xB3, 0xE8, 0x04, 0xFD, 0xA3, 0x76, 0x9A, 0x92, 0x80, 0x78, 0xE4, 0xDD, 0xD1, 0x38,
    0x0D, 0xC6, 0x35, 0x98, 0x18, 0xF7, 0xEC, 0x6C, 0x43, 0x75, 0x37, 0x26, 0xFA, 0x13, 0x94, 0x48,
    0xF2, 0xD0, 0x8B, 0x30, 0x84, 0x54, 0xDF, 0x23, 0x19, 0x5B, 0x3D, 0x59, 0xF3, 0xAE, 0xA2, 0x82,
    0x63, 0x01, 0x83, 0x2E, 0xD9, 0x51, 0x9B, 0x7C, 0xA6, 0xEB, 0xA5, 0xBE, 0x16, 0x0C, 0xE3, 0x61,
    0xC0, 0x8C, 0x3A, 0xF5, 0x73, 0x2C, 0x25, 0x0B, 0xBB, 0x4E, 0x89, 0x6B, 0x53, 0x6A, 0xB4, 0xF1,
    0xE1, 0xE6, 0xBD, 0x45, 0xE2, 0xF4, 0xB6, 0x66, 0xCC, 0x95, 0x03, 0x56, 0xD4, 0x1C, 0x1E, 0xD7,
    0xFB, 0xC3, 0x8E, 0xB5, 0xE9, 0xCF, 0xBF, 0xBA, 0xEA, 0x77, 0x39, 0xAF, 0x33, 0xC9, 0x62, 0x71,
    0x81, 0x79, 0x09, 0xAD, 0x24, 0xCD, 0xF9, 0xD8, 0xE5, 0xC5, 0xB9, 0x4D, 0x44, 0x08, 0x86, 0xE7,
    0xA1, 0x1D, 0xAA, 0xED, 0x06, 0x70, 0xB2, 0xD2, 0x41, 0x7B, 0xA0, 0x11, 0x31, 0xC2, 0x27, 0x90,
    0x20, 0xF6, 0x60, 0xFF, 0x96, 0x5C, 0xB1, 0xAB, 0x9E, 0x9C, 0x52, 0x1B, 0x5F, 0x93, 0x0A, 0xEF,
    0x91, 0x85, 0x49, 0xEE, 0x2D, 0x4F, 0x8F, 0x3B, 0x47, 0x87, 0x6D, 0x46, 0xD6, 0x3E, 0x69, 0x64,
    0x2A, 0xCE, 0xCB, 0x2F, 0xFC, 0x97, 0x05, 0x7A, 0xAC, 0x7F, 0xD5, 0x1A, 0x4B, 0x0E, 0xA7, 0x5A,
    0x28, 0x14, 0x3F, 0x29, 0x88, 0x3C, 0x4C, 0x02, 0xB8, 0xDA, 0xB0, 0x17, 0x55, 0x1F, 0x8A, 0x7D,
    0x57, 0xC7, 0x8D, 0x74, 0xB7, 0xC4, 0x9F, 0x72, 0x7E, 0x15, 0x22, 0x12, 0x58, 0x07, 0x99, 0x34,
    0x6E, 0x50, 0xDE, 0x68, 0x65, 0xBC, 0xDB, 0xF8, 0xC8, 0xA8, 0x2B, 0x40, 0xDC, 0xFE, 0x32, 0xA4,
    0xCA, 0x10, 0x21, 0xF0, 0xD3, 0x5D, 0x0F, 0x00, 0x6F, 0x9D, 0x36, 0x42, 0x4A, 0x5E, 0xC1, 0xE0,
};
constexpr std::uint8_t q1[256] = {
    0x75, 0xF3, 0xC6, 0xF4, 0xDB, 0x7B, 0xFB, 0xC8, 0x4A, 0xD3, 0xE6, 0x6B, 0x45, 0x7D, 0xE8, 0x4B,
    0xD6, 0x32, 0xD8, 0xFD, 0x37, 0x71, 0xF1, 0xE1, 0x30, 0x0F, 0xF8, 0x1B, 0x87, 0xFA, 0x06, 0x3F,
    0x5E, 0xBA, 0xAE, 0x5B, 0x8A, 0x00, 0xBC, 0x9D, 0x6D, 0xC1, 0xB1, 0x0E, 0x80, 0x5D, 0xD2, 0xD5,
    0xA0, 0x84, 0x07, 0x14, 0xB5, 0x90, 0x2C, 0xA3, 0xB2, 0x73, 0x4C, 0x54, 0x92, 0x74, 0x36, 0x51,
    0x38, 0xB0, 0xBD, 0x5A, 0xFC, 0x60, 0x62, 0x96, 0x6C, 0x42, 0xF7, 0x10, 0x7C, 0x28, 0x27, 0x8C,
    0x13, 0x95, 0x9C, 0xC7, 0x24, 0x46, 0x3B, 0x70, 0xCA, 0xE3, 0x85, 0xCB, 0x11, 0xD0, 0x93, 0xB8,
    0xA6, 0x83, 0x20, 0xFF, 0x9F, 0x77, 0xC3, 0xCC, 0x03, 0x6F, 0x08, 0xBF, 0x40, 0xE7, 0x2B, 0xE2,
    0x79, 0x0C, 0xAA, 0x82, 0x41, 0x3A, 0xEA, 0xB9, 0xE4, 0x9A, 0xA4, 0x97, 0x7E, 0xDA, 0x7A, 0x17,
    0x66, 0x94, 0xA1, 0x1D, 0x3D, 0xF0, 0xDE, 0xB3, 0x0B, 0x72, 0xA7, 0x1C, 0xEF, 0xD1, 0x53, 0x3E,
    0x8F, 0x33, 0x26, 0x5F, 0xEC, 0x76, 0x2A, 0x49, 0x81, 0x88, 0xEE, 0x21, 0xC4, 0x1A, 0xEB, 0xD9,
    0xC5, 0x39, 0x99, 0xCD, 0xAD, 0x31, 0x8B, 0x01, 0x18, 0x23, 0xDD, 0x1F, 0x4E, 0x2D, 0xF9, 0x48,
    0x4F, 0xF2, 0x65, 0x8E, 0x78, 0x5C, 0x58, 0x19, 0x8D, 0xE5, 0x98, 0x57, 0x67, 0x7F, 0x05, 0x64,
    0xAF, 0x63, 0xB6, 0xFE, 0xF5, 0xB7, 0x3C, 0xA5, 0xCE, 0xE9, 0x68, 0x44, 0xE0, 0x4D, 0x43, 0x69,
    0x29, 0x2E, 0xAC, 0x15, 0x59, 0xA8, 0x0A, 0x9E, 0x6E, 0x47, 0xDF, 0x34, 0x35, 0x6A, 0xCF, 0xDC,
    0x22, 0xC9, 0xC0, 0x9B, 0x89, 0xD4, 0xED, 0xAB, 0x12, 0xA2, 0x0D, 0x52, 0xBB, 0x02, 0x2F, 0xA9,
    0xD7, 0x61, 0x1E, 0xB4, 0x50, 0x04, 0xF6, 0xC2, 0x16, 0x25, 0x86, 0x56, 0x55, 0x09, 0xBE, 0x91,
};

// Byte j of a word is (word >> ByteShift[j]) & 0xFF, byte 0 the least significant.
const std::int32_t ByteShift[4] = {0, 8, 16, 24};

// QBefore[j][i]: the permutation that h applies at byte position j just before the XOR with
// byte j of key word L_i; h walks i from k-1 down to 0, then ends with MDSTable[j].
constexpr const std::uint8_t* QBefore[4][4] = {
    {q0, q0, q1, q1},
    {q0, q1, q1, q0},
    {q1, q0, q0, q0},
    {q1, q1, q0, q1},
};

// Kept word for word though this program has no password dialog: callers match the exact text.
constexpr char KeyLengthMessage[] =
    "Key (password) has to be between 1 and 32 bytes.\rIf you want to use a longer password "
    "please check\r\"Use Hash of password\" in the password dialog.";

// Polynomials of the RS code (x^8+x^6+x^3+x^2+1); 0xA6 is it shifted right by one.
constexpr std::uint32_t RSPolynomial = 0x14D;
constexpr std::uint32_t RSPolynomialHalf = RSPolynomial >> 1;
// The MDS field polynomial x^8+x^6+x^5+x^3+1 is 0x169; these are 0x169 >> 1 and 0x169 >> 2.
constexpr std::uint32_t MDSPolynomialHalf = 0xB4;
constexpr std::uint32_t MDSPolynomialQuarter = 0x5A;

using TMDSTable = std::array<std::array<std::uint32_t, 256>, 4>;

// MDSTable[j][x]: column j of the MDS matrix times qj(x), qj being the last permutation of h at
// byte position j (q1 at 0 and 2, q0 at 1 and 3).
constexpr TMDSTable ComputeMDSTable() {
    TMDSTable table{};
    for (std::uint32_t x = 0; x < 256; ++x) {
        const std::uint32_t a = q0[x], b = q1[x];
        // Products by 0x5B and 0xEF modulo 0x169, through v/x and v/x^2 (L1, L2).
        auto l1 = [](std::uint32_t v) { return (v >> 1) ^ (v & 1 ? MDSPolynomialHalf : 0); };
        auto l2 = [](std::uint32_t v) {
            return (v >> 2) ^ (v & 2 ? MDSPolynomialHalf : 0) ^ (v & 1 ? MDSPolynomialQuarter : 0);
        };
        const std::uint32_t a5B = a ^ l2(a), aEF = a ^ l1(a) ^ l2(a);
        const std::uint32_t b5B = b ^ l2(b), bEF = b ^ l1(b) ^ l2(b);
        // Byte i of column j is MDS(i, j) times the value; the matrix rows are
        // (01 EF 5B 5B), (5B EF EF 01), (EF 5B 01 EF), (EF 01 EF 5B).
        table[0][x] = b | b5B << 8 | bEF << 16 | bEF << 24;
        table[1][x] = aEF | aEF << 8 | a5B << 16 | a << 24;
        table[2][x] = b5B | bEF << 8 | b << 16 | bEF << 24;
        table[3][x] = a5B | a << 8 | aEF << 16 | a5B << 24;
    }
    return table;
}

// The one way the tables come to exist: the compiler computes them, and they are read-only data
// of the program image. So they are complete before any code runs, the static initialisers of
// every unit included, and nothing at start-up or in TwofishInit has to fill or check them.
constexpr TMDSTable MDSTable = ComputeMDSTable();

// Pointer-wide, so that the byte extraction itself is the table index; a 32-bit result made the
// compiler widen some indices with an extra move.
std::size_t ByteOf(std::uint32_t word, int j) {
    return (std::size_t{word} >> ByteShift[j]) & 0xFF;
}

// Block and key words are little-endian. A plain 4-byte copy is what the compiler turns into a
// single load or store; byte-wise assembly made it build whole blocks byte by byte.
std::uint32_t SwapToLittle(std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        return word;
    } else {
        return (word >> 24) | ((word >> 8) & 0xFF00) | ((word << 8) & 0xFF0000) | (word << 24);
    }
}

std::uint32_t LoadWord(const std::uint8_t* p) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return SwapToLittle(word);
}

void StoreWord(std::uint8_t* p, std::uint32_t word) {
    word = SwapToLittle(word);
    std::memcpy(p, &word, 4);
}

// One RS remainder step on r, modulo RSPolynomial.
std::uint32_t RSStep(std::uint32_t r) {
    const std::uint32_t b = r >> 24;
    const std::uint32_t g2 = ((b << 1) ^ (b >= 0x80 ? RSPolynomial : 0)) & 0xFF;
    const std::uint32_t g3 = (b >> 1) ^ (b & 1 ? RSPolynomialHalf : 0) ^ g2;
    return (r << 8) ^ (g3 << 24) ^ (g2 << 16) ^ (g3 << 8) ^ b;
}

// RS code of key words (even, odd): the S-box key word of those eight key bytes.
std::uint32_t RSCode(std::uint32_t even, std::uint32_t odd) {
    std::uint32_t r = odd;
    for (int step = 0; step < 4; ++step) {
        r = RSStep(r);
    }
    r ^= even;
    for (int step = 0; step < 4; ++step) {
        r = RSStep(r);
    }
    return r;
}

// h of the word whose four bytes all equal x, over the k key words L_0 .. L_(k-1).
std::uint32_t H(std::uint32_t x, const std::uint32_t* L, int k) {
    std::uint32_t result = 0;
    for (int j = 0; j < 4; ++j) {
        std::size_t y = x;
        for (int i = k - 1; i >= 0; --i) {
            y = QBefore[j][i][y] ^ ByteOf(L[i], j);
        }
        result ^= MDSTable[static_cast<std::size_t>(j)][y];
    }
    return result;
}

// scratch[x] := scratch[x] XOR byte for all 256 entries, a word at a time.
void XorScratch(std::uint8_t (&scratch)[256], std::size_t byte) {
    // The byte repeated in all four bytes of a word.
    const auto mask = static_cast<std::uint32_t>(byte * 0x01010101u);
    for (int w = 0; w < 256; w += 4) {
        std::uint32_t word;
        std::memcpy(&word, scratch + w, 4);
        word ^= mask;
        std::memcpy(scratch + w, &word, 4);
    }
}

// The key layers L(Layers-1) .. L0 of h and the MDS column, applied per entry to a scratch table
// that holds every input after the layers above them; two entries per loop step.
template <int Layers>
void FinishSBox(std::uint32_t (*table)[2], int column, const std::uint8_t (&scratch)[256], int j,
                const std::uint32_t* L) {
    const std::uint8_t* q[Layers];
    std::size_t l[Layers];
    for (int i = 0; i < Layers; ++i) {
        q[i] = QBefore[j][i];
        l[i] = ByteOf(L[i], j);
    }
    const std::uint32_t* mds = MDSTable[static_cast<std::size_t>(j)].data();
    auto entry = [&](std::size_t y) {
        for (int i = Layers - 1; i >= 0; --i) {
            y = q[i][y] ^ l[i];
        }
        return mds[y];
    };
    for (int x = 0; x < 256; x += 2) {
        table[x][column] = entry(scratch[x]);
        table[x + 1][column] = entry(scratch[x + 1]);
    }
}

// Fills Sj for every input byte. The first key layer, and for 256-bit keys the second, is
// applied to the whole table at once; the remaining layers (one for 128-bit keys, two
// otherwise) and MDSTable go per entry.
void FillSBox(TTwofishContext& context, int j, int k) {
    std::uint32_t(*const table)[2] = j < 2 ? context.SBox01 : context.SBox23;
    const int column = j & 1;
    const std::uint32_t* L = context.SBoxKeys;
    const int perEntry = k == 2 ? 1 : 2;

    std::uint8_t scratch[256];
    std::memcpy(scratch, QBefore[j][k - 1], 256);
    XorScratch(scratch, ByteOf(L[k - 1], j));
    for (int i = k - 2; i >= perEntry; --i) {
        for (std::uint8_t& y : scratch) {
            y = QBefore[j][i][y];
        }
        XorScratch(scratch, ByteOf(L[i], j));
    }
    if (perEntry == 1) {
        FinishSBox<1>(table, column, scratch, j, L);
    } else {
        FinishSBox<2>(table, column, scratch, j, L);
    }
    // The layers already applied are key material.
    SecureZero(scratch, sizeof scratch);
}

// The four state words of one block between whitening steps.
struct TState {
    std::uint32_t R0, R1, R2, R3;
};

std::uint32_t G(const TTwofishContext& c, std::uint32_t x) {
    return c.SBox01[ByteOf(x, 0)][0] ^ c.SBox01[ByteOf(x, 1)][1] ^ c.SBox23[ByteOf(x, 2)][0] ^
           c.SBox23[ByteOf(x, 3)][1];
}

// g(LRot32(x, 8)) read straight from the bytes of x.
std::uint32_t GRotated(const TTwofishContext& c, std::uint32_t x) {
    return c.SBox01[ByteOf(x, 3)][0] ^ c.SBox01[ByteOf(x, 0)][1] ^ c.SBox23[ByteOf(x, 1)][0] ^
           c.SBox23[ByteOf(x, 2)][1];
}

// Left to itself the compiler sums t0, t1 and the subkey in whatever order it likes, which
// can put two additions after the last lookup. Passing a partial sum through an empty asm
// fixes it as one value computed beforehand.
inline std::uint32_t Early(std::uint32_t sum) {
#if QUARVEL_GNU
    __asm__("" : "+r"(sum));
#endif
    return sum;
}

// One round of encryption: g of the pair (a, b) goes into the pair (c, d) with the subkeys
// k[0], k[1]. The halves swap roles instead of places: the caller passes the words permuted, so
// after two rounds every word is back where it started: rounds r and r+1 (r even) are
// EncryptRound(R0, R1, R2, R3) and EncryptRound(R2, R3, R0, R1).
// The word that was rotated right the round before (a) is the last one ready; its g result t0 is
// added last, after the subkey and the other result have been summed.
// Forced inline: at -O2 the compiler would otherwise emit calls inside the unrolled rounds.
QUARVEL_ALWAYS_INLINE void EncryptRound(const TTwofishContext& ctx, std::uint32_t a,
                                        std::uint32_t b, std::uint32_t& c, std::uint32_t& d,
                                        const std::uint32_t* k) {
    const std::uint32_t t1 = GRotated(ctx, b);
    const std::uint32_t t0 = G(ctx, a);
    d = LRot32(d, 1);
    c ^= Early(t1 + k[0]) + t0;
    d ^= Early(2 * t1 + k[1]) + t0;
    c = RRot32(c, 1);
}

// Undoes EncryptRound with the same words and subkeys. Here the word rotated right by the round
// undone before (b) feeds t1, so t1 comes last.
QUARVEL_ALWAYS_INLINE void DecryptRound(const TTwofishContext& ctx, std::uint32_t a,
                                        std::uint32_t b, std::uint32_t& c, std::uint32_t& d,
                                        const std::uint32_t* k) {
    const std::uint32_t t0 = G(ctx, a);
    const std::uint32_t t1 = GRotated(ctx, b);
    c = LRot32(c, 1);
    d = RRot32(d ^ (Early(t0 + k[1]) + 2 * t1), 1);
    c ^= Early(t0 + k[0]) + t1;
}

// Plain block words in, input whitening applied.
inline TState Whiten(const TTwofishContext& c, std::uint32_t p0, std::uint32_t p1, std::uint32_t p2,
                     std::uint32_t p3) {
    return {p0 ^ c.SubKeys[0], p1 ^ c.SubKeys[1], p2 ^ c.SubKeys[2], p3 ^ c.SubKeys[3]};
}

// Fully unrolled, every subkey is read at a fixed offset from the context and no register goes
// to a round counter.
inline void EncryptRounds(const TTwofishContext& c, TState& s) {
    QUARVEL_UNROLL(8)
    for (int r = 0; r < 16; r += 2) {
        EncryptRound(c, s.R0, s.R1, s.R2, s.R3, c.SubKeys + 2 * r + 8);
        EncryptRound(c, s.R2, s.R3, s.R0, s.R1, c.SubKeys + 2 * r + 10);
    }
}

inline void DecryptRounds(const TTwofishContext& c, TState& s) {
    QUARVEL_UNROLL(8)
    for (int r = 14; r >= 0; r -= 2) {
        DecryptRound(c, s.R2, s.R3, s.R0, s.R1, c.SubKeys + 2 * r + 10);
        DecryptRound(c, s.R0, s.R1, s.R2, s.R3, c.SubKeys + 2 * r + 8);
    }
}

// Writes four words as one 16-byte store. XorBlock and the 16-byte copies of the chaining
// steps read the block back at once, which the processor serves straight from a store of the same
// width; after four word stores that read waits until they have reached the cache.
inline void StoreBlock(std::uint8_t* out, std::uint32_t w0, std::uint32_t w1, std::uint32_t w2,
                       std::uint32_t w3) {
#if QUARVEL_GNU
    using TWords = std::uint32_t __attribute__((vector_size(16)));
    const TWords words = {SwapToLittle(w0), SwapToLittle(w1), SwapToLittle(w2), SwapToLittle(w3)};
    std::memcpy(out, &words, sizeof words);
#else
    StoreWord(out, w0);
    StoreWord(out + 4, w1);
    StoreWord(out + 8, w2);
    StoreWord(out + 12, w3);
#endif
}

// Ciphertext words C0 .. C3 of an encrypted state (output whitening, last exchange undone).
inline void StoreCipher(const TTwofishContext& c, const TState& s, std::uint8_t* out) {
    StoreBlock(out, s.R2 ^ c.SubKeys[4], s.R3 ^ c.SubKeys[5], s.R0 ^ c.SubKeys[6],
               s.R1 ^ c.SubKeys[7]);
}

// State words of a ciphertext block, output whitening removed.
inline TState LoadCipher(const TTwofishContext& c, const std::uint8_t* in) {
    return {LoadWord(in + 8) ^ c.SubKeys[6], LoadWord(in + 12) ^ c.SubKeys[7],
            LoadWord(in) ^ c.SubKeys[4], LoadWord(in + 4) ^ c.SubKeys[5]};
}

// Writes D(block) XOR (x0 .. x3) for a decrypted state.
inline void StorePlain(const TTwofishContext& c, const TState& s, std::uint32_t x0,
                       std::uint32_t x1, std::uint32_t x2, std::uint32_t x3, std::uint8_t* out) {
    StoreBlock(out, s.R0 ^ c.SubKeys[0] ^ x0, s.R1 ^ c.SubKeys[1] ^ x1, s.R2 ^ c.SubKeys[2] ^ x2,
               s.R3 ^ c.SubKeys[3] ^ x3);
}

// Left alone, the compiler merges the interleaved blocks into vector registers and then moves
// every table index out of them one at a time, which is slower than plain scalar rounds. An
// empty asm that takes the words in general registers keeps the blocks scalar.
inline void KeepScalar(TState& s) {
#if QUARVEL_GNU
    __asm__("" : "+r"(s.R0), "+r"(s.R1), "+r"(s.R2), "+r"(s.R3));
#else
    (void)s;
#endif
}

// Decrypts Count consecutive blocks at once, their rounds interleaved, XORs each with the
// ciphertext before it (chain for the first) and leaves the last ciphertext in chain. Blocks are
// written last to first so that block b-1 still holds ciphertext when block b needs it.
template <int Count>
inline void DecryptGroup(const TTwofishContext& c, std::uint8_t* data, std::uint32_t (&chain)[4]) {
    TState s[Count];
    QUARVEL_UNROLL(4)
    for (int b = 0; b < Count; ++b) {
        s[b] = LoadCipher(c, data + 16 * b);
    }
    QUARVEL_UNROLL(8)
    for (int r = 14; r >= 0; r -= 2) {
        // Round by round across the group rather than block by block: the rounds that can
        // overlap come close together in the code, within reach of the processor's reordering.
        QUARVEL_UNROLL(4)
        for (int b = 0; b < Count; ++b) {
            DecryptRound(c, s[b].R2, s[b].R3, s[b].R0, s[b].R1, c.SubKeys + 2 * r + 10);
            KeepScalar(s[b]);
        }
        QUARVEL_UNROLL(4)
        for (int b = 0; b < Count; ++b) {
            DecryptRound(c, s[b].R0, s[b].R1, s[b].R2, s[b].R3, c.SubKeys + 2 * r + 8);
            KeepScalar(s[b]);
        }
    }
    const std::uint8_t* last = data + 16 * (Count - 1);
    const std::uint32_t next[4] = {LoadWord(last), LoadWord(last + 4), LoadWord(last + 8),
                                   LoadWord(last + 12)};
    QUARVEL_UNROLL(4)
    for (int b = Count - 1; b > 0; --b) {
        const std::uint8_t* prev = data + 16 * (b - 1);
        StorePlain(c, s[b], LoadWord(prev), LoadWord(prev + 4), LoadWord(prev + 8),
                   LoadWord(prev + 12), data + 16 * b);
    }
    StorePlain(c, s[0], chain[0], chain[1], chain[2], chain[3], data);
    std::memcpy(chain, next, sizeof chain);
}

#if QUARVEL_TWOFISH_X86

// EncryptRound written out for x86-64, for the one serial chain of CBC encryption: g of the pair
// (a, b) into the pair (c, d) with the subkeys at offsets k0 and k0 + 4 of the context. Each g is
// a balanced tree of two xors over its four lookups, and the instructions keep the order
// written: the lookups of b first (a is the word rotated last, so it is ready a cycle later),
// then those of a, then the subkey loads, which the chain does not wait for, and t0 added last.
// In three parts: t1 = g(LRot32(b, 8)) = S0[b3] ^ S1[b0] ^ S2[b1] ^ S3[b2], as
// (S0 ^ S1) ^ (S2 ^ S3), into x1; t0 = g(a) = S0[a0] ^ S1[a1] ^ S2[a2] ^ S3[a3] the same way
// into x0; then c := RRot32(c XOR ((t1 + k0) + t0), 1), d := LRot32(d, 1) XOR ((2 t1 + k1) + t0).
//
// Beyond the latency of that chain, ports decide, and they differ from one design to the next;
// the schedules differ only in how a byte comes out of its word. The rotation of c staggers the
// eight table loads of a round into four of b, then four of a a cycle later, with no slack on
// either side, and an instruction near them that needs the same port delays the chain.
//
// Zen 5 (TTwofishEngine::X86Bmi1): each byte in one instruction, as few as possible on the
// shifter, which also rotates c: byte 0 by movzbl, byte 1 by movzbl from the high byte register,
// byte 2 by bextr with its control held in a register, byte 3 by shr. There this took 2.5 to 3 %
// off the time of the same rounds with bextr for byte 1 and its control moved in before each
// use. Slower or no faster there: a's lookups first; shrx or bextr for byte 3; the subkey added
// from memory; 64-bit table loads; table bases in registers for short displacements; indices
// scaled by shift and mask for loads without a scale; the chaining xor moved after the first
// round's own.
// Zen 3 (X86Zen3): byte 1 of a, the word the round waits for, by shift and movzbl instead of
// the high byte register; b keeps it, a cycle ahead of a.
// Zen 1 (X86Zen1): no bextr, so no BMI1: byte 2 of both words by shift and movzbl. It is also
// the schedule for processors that split bextr into two operations, as Intel's cores do.
//
// The high byte forms address only eax .. edx and write only legacy registers, hence the four
// words in eax .. edx and the byte 1 indices in esi and edi; the rest needs seven more registers,
// which a build with a frame pointer still has.
enum class TChainSchedule { Zen5, Zen3, Zen1 };

// clang-format off
#define QUARVEL_TWOFISH_T1_HEAD                \
    "movl %k[b], %k[x1]\n\t"                   \
    "shrl $24, %k[x1]\n\t"                     \
    "movzbl %b[b], %k[z1]\n\t"                 \
    "movl %c[s0](%[ctx],%q[x1],8), %k[x1]\n\t" \
    "xorl %c[s1](%[ctx],%q[z1],8), %k[x1]\n\t" \
    "movzbl %h[b], %k[y1]\n\t"
#define QUARVEL_TWOFISH_T1_BYTE2_BEXTR         \
    "bextrl %k[byte2], %k[b], %k[z1]\n\t"
#define QUARVEL_TWOFISH_T1_BYTE2_SHIFT         \
    "movl %k[b], %k[z1]\n\t"                   \
    "shrl $16, %k[z1]\n\t"                     \
    "movzbl %b[z1], %k[z1]\n\t"
#define QUARVEL_TWOFISH_T1_TAIL                \
    "movl %c[s2](%[ctx],%q[y1],8), %k[y1]\n\t" \
    "xorl %c[s3](%[ctx],%q[z1],8), %k[y1]\n\t" \
    "xorl %k[y1], %k[x1]\n\t"
#define QUARVEL_TWOFISH_T0_BYTE0               \
    "movzbl %b[a], %k[x0]\n\t"
#define QUARVEL_TWOFISH_T0_BYTE1_HIGH          \
    "movzbl %h[a], %k[y0]\n\t"
#define QUARVEL_TWOFISH_T0_BYTE1_SHIFT         \
    "movl %k[a], %k[y0]\n\t"                   \
    "shrl $8, %k[y0]\n\t"                      \
    "movzbl %b[y0], %k[y0]\n\t"
#define QUARVEL_TWOFISH_T0_PAIR01              \
    "movl %c[s0](%[ctx],%q[x0],8), %k[x0]\n\t" \
    "xorl %c[s1](%[ctx],%q[y0],8), %k[x0]\n\t"
#define QUARVEL_TWOFISH_T0_BYTE2_BEXTR         \
    "bextrl %k[byte2], %k[a], %k[z0]\n\t"
#define QUARVEL_TWOFISH_T0_BYTE2_SHIFT         \
    "movl %k[a], %k[z0]\n\t"                   \
    "shrl $16, %k[z0]\n\t"                     \
    "movzbl %b[z0], %k[z0]\n\t"
#define QUARVEL_TWOFISH_T0_TAIL                \
    "movl %k[a], %k[w0]\n\t"                   \
    "shrl $24, %k[w0]\n\t"                     \
    "movl %c[s2](%[ctx],%q[z0],8), %k[z0]\n\t" \
    "xorl %c[s3](%[ctx],%q[w0],8), %k[z0]\n\t" \
    "xorl %k[z0], %k[x0]\n\t"
#define QUARVEL_TWOFISH_SUMS                   \
    "movl %c[k0](%[ctx]), %k[z1]\n\t"          \
    "addl %k[x1], %k[z1]\n\t"                  \
    "movl %c[k1](%[ctx]), %k[y1]\n\t"          \
    "leal (%q[y1],%q[x1],2), %k[y1]\n\t"       \
    "addl %k[x0], %k[z1]\n\t"                  \
    "addl %k[x0], %k[y1]\n\t"                  \
    "roll $1, %k[d]\n\t"                       \
    "xorl %k[z1], %k[c]\n\t"                   \
    "xorl %k[y1], %k[d]\n\t"                   \
    "rorl $1, %k[c]"

#define QUARVEL_TWOFISH_ROUND_ZEN5                                                   \
    QUARVEL_TWOFISH_T1_HEAD QUARVEL_TWOFISH_T1_BYTE2_BEXTR QUARVEL_TWOFISH_T1_TAIL   \
    QUARVEL_TWOFISH_T0_BYTE0 QUARVEL_TWOFISH_T0_BYTE1_HIGH QUARVEL_TWOFISH_T0_PAIR01 \
    QUARVEL_TWOFISH_T0_BYTE2_BEXTR QUARVEL_TWOFISH_T0_TAIL QUARVEL_TWOFISH_SUMS
#define QUARVEL_TWOFISH_ROUND_ZEN3                                                    \
    QUARVEL_TWOFISH_T1_HEAD QUARVEL_TWOFISH_T1_BYTE2_BEXTR QUARVEL_TWOFISH_T1_TAIL    \
    QUARVEL_TWOFISH_T0_BYTE0 QUARVEL_TWOFISH_T0_BYTE1_SHIFT QUARVEL_TWOFISH_T0_PAIR01 \
    QUARVEL_TWOFISH_T0_BYTE2_BEXTR QUARVEL_TWOFISH_T0_TAIL QUARVEL_TWOFISH_SUMS
#define QUARVEL_TWOFISH_ROUND_ZEN1                                                   \
    QUARVEL_TWOFISH_T1_HEAD QUARVEL_TWOFISH_T1_BYTE2_SHIFT QUARVEL_TWOFISH_T1_TAIL   \
    QUARVEL_TWOFISH_T0_BYTE0 QUARVEL_TWOFISH_T0_BYTE1_HIGH QUARVEL_TWOFISH_T0_PAIR01 \
    QUARVEL_TWOFISH_T0_BYTE2_SHIFT QUARVEL_TWOFISH_T0_TAIL QUARVEL_TWOFISH_SUMS
// clang-format on

// The operands of a round other than the four words; y0 is tied to edi only where it takes a
// high byte.
#define QUARVEL_TWOFISH_TEMPS(y0constraint)                                                \
    [x0] "=&r"(x0), [y0] y0constraint(y0), [z0] "=&r"(z0), [w0] "=&r"(w0), [x1] "=&r"(x1), \
        [y1] "=&S"(y1), [z1] "=&r"(z1)
#define QUARVEL_TWOFISH_TABLES                                                             \
    "m"(ctx), [k0] "i"(k0), [k1] "i"(k0 + 4), [s0] "i"(offsetof(TTwofishContext, SBox01)), \
        [s1] "i"(offsetof(TTwofishContext, SBox01) + 4),                                   \
        [s2] "i"(offsetof(TTwofishContext, SBox23)),                                       \
        [s3] "i"(offsetof(TTwofishContext, SBox23) + 4)

// Round Round, then Round + 1, of one schedule: EncryptRound(R0, R1, R2, R3), then
// EncryptRound(R2, R3, R0, R1). Each word is tied to one register, R0 .. R3 to eax, ebx, ecx,
// edx, so that nothing moves between rounds; left to choose among the four, the compiler
// shuffled words between them and spilled the context pointer, a load and several moves per
// round. byte2 is 0x0810, bextr's control for start bit 16 and length 8, unused by Zen1.
#define QUARVEL_TWOFISH_ROUND_PAIR(text, y0constraint, extraInputs)                                \
    {                                                                                              \
        constexpr std::size_t k0 = offsetof(TTwofishContext, SubKeys) + 4 * (2 * Round + 8);       \
        __asm__(text                                                                               \
                : [c] "+c"(s.R2), [d] "+d"(s.R3), QUARVEL_TWOFISH_TEMPS(y0constraint)              \
                : [a] "a"(s.R0), [b] "b"(s.R1), [ctx] "r"(&ctx)extraInputs, QUARVEL_TWOFISH_TABLES \
                : "cc");                                                                           \
    }                                                                                              \
    {                                                                                              \
        constexpr std::size_t k0 = offsetof(TTwofishContext, SubKeys) + 4 * (2 * Round + 10);      \
        __asm__(text                                                                               \
                : [c] "+a"(s.R0), [d] "+b"(s.R1), QUARVEL_TWOFISH_TEMPS(y0constraint)              \
                : [a] "c"(s.R2), [b] "d"(s.R3), [ctx] "r"(&ctx)extraInputs, QUARVEL_TWOFISH_TABLES \
                : "cc");                                                                           \
    }

#define QUARVEL_TWOFISH_BYTE2_INPUT , [byte2] "r"(byte2)
#define QUARVEL_TWOFISH_NO_INPUT

template <TChainSchedule Schedule, int Round>
QUARVEL_ALWAYS_INLINE void EncryptRoundPairX86(const TTwofishContext& ctx, TState& s,
                                               std::uint32_t byte2) {
    std::uint64_t x0, y0, z0, w0, x1, y1, z1;
    if constexpr (Schedule == TChainSchedule::Zen5) {
        QUARVEL_TWOFISH_ROUND_PAIR(QUARVEL_TWOFISH_ROUND_ZEN5, "=&D", QUARVEL_TWOFISH_BYTE2_INPUT)
    } else if constexpr (Schedule == TChainSchedule::Zen3) {
        QUARVEL_TWOFISH_ROUND_PAIR(QUARVEL_TWOFISH_ROUND_ZEN3, "=&r", QUARVEL_TWOFISH_BYTE2_INPUT)
    } else {
        (void)byte2;
        QUARVEL_TWOFISH_ROUND_PAIR(QUARVEL_TWOFISH_ROUND_ZEN1, "=&D", QUARVEL_TWOFISH_NO_INPUT)
    }
}

#undef QUARVEL_TWOFISH_T1_HEAD
#undef QUARVEL_TWOFISH_T1_BYTE2_BEXTR
#undef QUARVEL_TWOFISH_T1_BYTE2_SHIFT
#undef QUARVEL_TWOFISH_T1_TAIL
#undef QUARVEL_TWOFISH_T0_BYTE0
#undef QUARVEL_TWOFISH_T0_BYTE1_HIGH
#undef QUARVEL_TWOFISH_T0_BYTE1_SHIFT
#undef QUARVEL_TWOFISH_T0_PAIR01
#undef QUARVEL_TWOFISH_T0_BYTE2_BEXTR
#undef QUARVEL_TWOFISH_T0_BYTE2_SHIFT
#undef QUARVEL_TWOFISH_T0_TAIL
#undef QUARVEL_TWOFISH_SUMS
#undef QUARVEL_TWOFISH_ROUND_ZEN5
#undef QUARVEL_TWOFISH_ROUND_ZEN3
#undef QUARVEL_TWOFISH_ROUND_ZEN1
#undef QUARVEL_TWOFISH_TEMPS
#undef QUARVEL_TWOFISH_TABLES
#undef QUARVEL_TWOFISH_ROUND_PAIR
#undef QUARVEL_TWOFISH_BYTE2_INPUT
#undef QUARVEL_TWOFISH_NO_INPUT

// The 16 rounds. The round number is a template argument so that every subkey offset is a
// constant of the instruction.
template <TChainSchedule Schedule, int... Pair>
QUARVEL_ALWAYS_INLINE void EncryptRoundsX86(const TTwofishContext& c, TState& s,
                                            std::uint32_t byte2,
                                            std::integer_sequence<int, Pair...>) {
    (EncryptRoundPairX86<Schedule, 2 * Pair>(c, s, byte2), ...);
}

// TwofishEncryptCBCBlocks on the rounds above. The state words of a block before output
// whitening (e0 .. e3) go straight into the next plain block with K0 ^ K4 .. K3 ^ K7, so one xor
// per word lies between one block's last round and the next block's first. The whitening words
// are locals: read through the context, they were read again after every block's store, which
// may alias it.
template <TChainSchedule Schedule>
void EncryptCBCBlocksX86(TTwofishContext& context, std::uint8_t* p, std::int32_t blockCount) {
    constexpr std::uint32_t Byte2Control = 0x0810;
    const std::uint32_t* K = context.SubKeys;
    const std::uint32_t w0 = K[0] ^ K[4], w1 = K[1] ^ K[5], w2 = K[2] ^ K[6], w3 = K[3] ^ K[7];
    const std::uint32_t k4 = K[4], k5 = K[5], k6 = K[6], k7 = K[7];
    const std::uint8_t* chain = context.Chain.data();
    std::uint32_t e0 = LoadWord(chain) ^ k4, e1 = LoadWord(chain + 4) ^ k5,
                  e2 = LoadWord(chain + 8) ^ k6, e3 = LoadWord(chain + 12) ^ k7;
    for (std::int32_t n = 0; n < blockCount; ++n, p += 16) {
        TState s = {(LoadWord(p) ^ w0) ^ e0, (LoadWord(p + 4) ^ w1) ^ e1,
                    (LoadWord(p + 8) ^ w2) ^ e2, (LoadWord(p + 12) ^ w3) ^ e3};
        EncryptRoundsX86<Schedule>(context, s, Byte2Control, std::make_integer_sequence<int, 8>{});
        e0 = s.R2;
        e1 = s.R3;
        e2 = s.R0;
        e3 = s.R1;
        StoreBlock(p, e0 ^ k4, e1 ^ k5, e2 ^ k6, e3 ^ k7);
    }
    StoreBlock(context.Chain.data(), e0 ^ k4, e1 ^ k5, e2 ^ k6, e3 ^ k7);
}

#endif

void EncryptCBCBlocksPortable(TTwofishContext& context, std::uint8_t* p, std::int32_t blockCount) {
    const std::uint8_t* chain = context.Chain.data();
    std::uint32_t c0 = LoadWord(chain), c1 = LoadWord(chain + 4), c2 = LoadWord(chain + 8),
                  c3 = LoadWord(chain + 12);
    for (std::int32_t n = 0; n < blockCount; ++n, p += 16) {
        TState s = Whiten(context, LoadWord(p) ^ c0, LoadWord(p + 4) ^ c1, LoadWord(p + 8) ^ c2,
                          LoadWord(p + 12) ^ c3);
        EncryptRounds(context, s);
        c0 = s.R2 ^ context.SubKeys[4];
        c1 = s.R3 ^ context.SubKeys[5];
        c2 = s.R0 ^ context.SubKeys[6];
        c3 = s.R1 ^ context.SubKeys[7];
        StoreWord(p, c0);
        StoreWord(p + 4, c1);
        StoreWord(p + 8, c2);
        StoreWord(p + 12, c3);
    }
    StoreWord(context.Chain.data(), c0);
    StoreWord(context.Chain.data() + 4, c1);
    StoreWord(context.Chain.data() + 8, c2);
    StoreWord(context.Chain.data() + 12, c3);
}

using TEncryptChain = void (*)(TTwofishContext&, std::uint8_t*, std::int32_t);

// The routine of an engine; the caller has checked that the processor runs it.
TEncryptChain ChainOf(TTwofishEngine engine) {
    switch (engine) {
#if QUARVEL_TWOFISH_X86
        case TTwofishEngine::X86Bmi1:
            return EncryptCBCBlocksX86<TChainSchedule::Zen5>;
        case TTwofishEngine::X86Zen3:
            return EncryptCBCBlocksX86<TChainSchedule::Zen3>;
        case TTwofishEngine::X86Zen1:
            return EncryptCBCBlocksX86<TChainSchedule::Zen1>;
#else
        case TTwofishEngine::X86Bmi1:
        case TTwofishEngine::X86Zen3:
        case TTwofishEngine::X86Zen1:
#endif
        case TTwofishEngine::Portable:
            break;
    }
    return EncryptCBCBlocksPortable;
}

constexpr TTwofishEngine AllEngines[] = {TTwofishEngine::X86Bmi1, TTwofishEngine::X86Zen3,
                                         TTwofishEngine::X86Zen1, TTwofishEngine::Portable};

// Blocks and turns of the timing: 4 KiB a run, about 50 microseconds on a Zen 5; each engine
// runs once per turn, the engines in turn, so that a clock still rising, or an interruption,
// falls on all of them alike. Each engine's best run counts.
constexpr std::int32_t TimingBlocks = 256;
constexpr int TimingTurns = 5;

TTwofishEngine FastestByTiming() {
    // Any key does: the time of a chain does not depend on the key or the data.
    const std::uint8_t key[20] = {};
    TTwofishContext context;
    const TTwofishBurnGuard burn(context);
    TwofishInit(context, key, sizeof key);
    std::uint8_t blocks[16 * TimingBlocks] = {};
    double best[std::size(AllEngines)];
    for (double& b : best) {
        b = 1e300;
    }
    for (int turn = 0; turn <= TimingTurns; ++turn) {
        for (std::size_t e = 0; e < std::size(AllEngines); ++e) {
            if (!TwofishEngineAvailable(AllEngines[e])) {
                continue;
            }
            const TEncryptChain chain = ChainOf(AllEngines[e]);
            const auto start = std::chrono::steady_clock::now();
            chain(context, blocks, TimingBlocks);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            // Turn 0 only brings code and tables into the caches.
            if (turn > 0) {
                best[e] = std::min(best[e], took.count());
            }
        }
    }
    std::size_t fastest = std::size(AllEngines) - 1;  // Portable, always available
    for (std::size_t e = 0; e < std::size(AllEngines); ++e) {
        if (TwofishEngineAvailable(AllEngines[e]) && best[e] < best[fastest]) {
            fastest = e;
        }
    }
    return AllEngines[fastest];
}

// The schedule of the processor's family where one was measured there, else the fastest by
// timing.
TTwofishEngine ChosenEngine() {
    TTwofishEngine engine;
    if (TwofishEngineForProcessor(ProcessorIdentity(), engine) && TwofishEngineAvailable(engine)) {
        return engine;
    }
    return FastestByTiming();
}

// Process-wide choice of engine, made once on first use; not part of any context.
std::atomic<TTwofishEngine>& ActiveEngine() {
    static std::atomic<TTwofishEngine> engine{ChosenEngine()};
    return engine;
}

}  // namespace

bool TwofishEngineAvailable(TTwofishEngine engine) {
    switch (engine) {
        case TTwofishEngine::Portable:
            return true;
        case TTwofishEngine::X86Bmi1:
        case TTwofishEngine::X86Zen3:
#if QUARVEL_TWOFISH_X86
            return ProcessorHas(TProcessorFeature::BMI1);
#else
            return false;
#endif
        case TTwofishEngine::X86Zen1:
            return QUARVEL_TWOFISH_X86 != 0;
    }
    return false;
}

bool TwofishEngineForProcessor(const TProcessorIdentity& processor, TTwofishEngine& engine) {
    // Only where the schedules were measured side by side. Family 0x1A is Zen 5.
    if (std::strcmp(processor.Vendor, "AuthenticAMD") == 0 && processor.Family == 0x1A) {
        engine = TTwofishEngine::X86Bmi1;
        return true;
    }
    return false;
}

TTwofishEngine TwofishEngineByTiming() {
    return FastestByTiming();
}

const char* TwofishEngineName(TTwofishEngine engine) {
    switch (engine) {
        case TTwofishEngine::Portable:
            return "Portable";
        case TTwofishEngine::X86Bmi1:
            return "X86Bmi1";
        case TTwofishEngine::X86Zen3:
            return "X86Zen3";
        case TTwofishEngine::X86Zen1:
            return "X86Zen1";
    }
    return "Unknown";
}

void TwofishSetEngine(TTwofishEngine engine) {
    // Never switch to code the processor cannot run; TwofishCurrentEngine then still tells the
    // truth.
    if (TwofishEngineAvailable(engine)) {
        ActiveEngine().store(engine, std::memory_order_relaxed);
    }
}

TTwofishEngine TwofishCurrentEngine() {
    return ActiveEngine().load(std::memory_order_relaxed);
}

void TwofishInitTables() {
    // MDSTable is constant data that the compiler has already computed; see its definition.
}

void TwofishInit(TTwofishContext& context, const void* key, std::int32_t length,
                 const TTwofishBlock* iv) {
    if (length < 1 || length > 32) {
        throw std::runtime_error(KeyLengthMessage);
    }

    if (iv != nullptr) {
        context.IV = *iv;
    } else {
        context.IV.fill(0);
    }
    context.Chain = context.IV;

    std::uint8_t keyBytes[32] = {};
    std::memcpy(keyBytes, key, static_cast<std::size_t>(length));
    context.KeyBits = length <= 16 ? 128 : length <= 24 ? 192 : 256;
    const int k = context.KeyBits / 64;

    std::uint32_t even[4], odd[4];  // Me, Mo
    for (int i = 0; i < k; ++i) {
        even[i] = LoadWord(keyBytes + 8 * i);
        odd[i] = LoadWord(keyBytes + 8 * i + 4);
        context.SBoxKeys[k - 1 - i] = RSCode(even[i], odd[i]);
    }

    for (std::uint32_t i = 0; i < 20; ++i) {
        const std::uint32_t a = H(2 * i, even, k);
        const std::uint32_t b = LRot32(H(2 * i + 1, odd, k), 8);
        context.SubKeys[2 * i] = a + b;
        context.SubKeys[2 * i + 1] = LRot32(a + 2 * b, 9);
    }

    for (int j = 0; j < 4; ++j) {
        FillSBox(context, j, k);
    }
    SecureZero(keyBytes, sizeof keyBytes);
    SecureZero(even, sizeof even);
    SecureZero(odd, sizeof odd);
}

void TwofishEncryptECB(const TTwofishContext& context, const TTwofishBlock& in,
                       TTwofishBlock& out) {
    const std::uint8_t* p = in.data();
    TState s = Whiten(context, LoadWord(p), LoadWord(p + 4), LoadWord(p + 8), LoadWord(p + 12));
    EncryptRounds(context, s);
    StoreCipher(context, s, out.data());
}

void TwofishDecryptECB(const TTwofishContext& context, const TTwofishBlock& in,
                       TTwofishBlock& out) {
    TState s = LoadCipher(context, in.data());
    DecryptRounds(context, s);
    StorePlain(context, s, 0, 0, 0, 0, out.data());
}

void TwofishEncryptCBC(TTwofishContext& context, const TTwofishBlock& in, TTwofishBlock& out) {
    XorBlock(in.data(), context.Chain.data(), out.data(), 16);
    TwofishEncryptECB(context, out, out);
    context.Chain = out;
}

void TwofishDecryptCBC(TTwofishContext& context, const TTwofishBlock& in, TTwofishBlock& out) {
    const TTwofishBlock cipher = in;
    TwofishDecryptECB(context, in, out);
    XorBlock(out.data(), context.Chain.data(), out.data(), 16);
    context.Chain = cipher;
}

void TwofishEncryptCBCBlocks(TTwofishContext& context, void* data, std::int32_t blockCount) {
    ChainOf(ActiveEngine().load(std::memory_order_relaxed))(
        context, static_cast<std::uint8_t*>(data), blockCount);
}

void TwofishDecryptCBCBlocks(TTwofishContext& context, void* data, std::int32_t blockCount) {
    auto* p = static_cast<std::uint8_t*>(data);
    std::uint32_t chain[4];
    for (int i = 0; i < 4; ++i) {
        chain[i] = LoadWord(context.Chain.data() + 4 * i);
    }
    // Three blocks at a time: their twelve state words, the context and the temporaries of a
    // round about fill the general registers. Four spill more words than the extra block gains.
    std::int32_t left = blockCount;
    for (; left >= 3; left -= 3, p += 48) {
        DecryptGroup<3>(context, p, chain);
    }
    if (left == 2) {
        DecryptGroup<2>(context, p, chain);
    } else if (left == 1) {
        DecryptGroup<1>(context, p, chain);
    }
    for (int i = 0; i < 4; ++i) {
        StoreWord(context.Chain.data() + 4 * i, chain[i]);
    }
}

void TwofishReset(TTwofishContext& context) {
    context.Chain = context.IV;
}

void TwofishBurn(TTwofishContext& context) {
    SecureZero(&context, sizeof context);
}
