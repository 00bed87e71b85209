#pragma once

#include <array>
#include <cstdint>

#include "processor.h"

// One cipher block. Word i is bytes 4i .. 4i+3, little-endian, whatever the host's byte order.
using TTwofishBlock = std::array<std::uint8_t, 16>;

// Key schedule of one key (full keying) with the chaining state. A plain record owned by the
// caller; IV and Chain may be read and written directly.
struct TTwofishContext {
    std::int32_t KeyBits;          // 128, 192 or 256
    std::uint32_t SubKeys[40];     // K0 .. K39: input whitening, output whitening, 2 per round
    std::uint32_t SBoxKeys[4];     // SBoxKeys[j] = S(k-1-j); only the first KeyBits/64 are set
    std::uint32_t SBox01[256][2];  // entry x: S0[x], S1[x] (MDS column already applied)
    std::uint32_t SBox23[256][2];  // entry x: S2[x], S3[x]
    TTwofishBlock IV, Chain;
};

// The start-up step of the unit. The key-independent MDS tables it used to fill are computed
// by the compiler now and are complete before any code runs, so nothing is left for it to do;
// it stays callable for code written to that start-up order, and does nothing.
void TwofishInitTables();

// Keys the context. Keys of 1 .. 32 bytes are extended with zero bytes to 16, 24 or 32 bytes.
// IV and Chain become *iv, or zero without one. Any other length throws std::runtime_error
// before the context is touched.
void TwofishInit(TTwofishContext& context, const void* key, std::int32_t length,
                 const TTwofishBlock* iv = nullptr);

// Single blocks; in and out may be the same block. The context is only read.
void TwofishEncryptECB(const TTwofishContext& context, const TTwofishBlock& in, TTwofishBlock& out);
void TwofishDecryptECB(const TTwofishContext& context, const TTwofishBlock& in, TTwofishBlock& out);

// CBC through Chain; in and out may be the same block.
// Encrypt: out := E(in XOR Chain), Chain := out. Decrypt: out := D(in) XOR Chain, Chain := in.
void TwofishEncryptCBC(TTwofishContext& context, const TTwofishBlock& in, TTwofishBlock& out);
void TwofishDecryptCBC(TTwofishContext& context, const TTwofishBlock& in, TTwofishBlock& out);

// The same as blockCount calls of TwofishEncryptCBC / TwofishDecryptCBC on consecutive
// 16-byte blocks of data, in place. blockCount >= 0.
// These are the bulk path: the chain stays in registers, and decryption, which has no chain
// from block to block, works on three blocks at once.
void TwofishEncryptCBCBlocks(TTwofishContext& context, void* data, std::int32_t blockCount);
void TwofishDecryptCBCBlocks(TTwofishContext& context, void* data, std::int32_t blockCount);

// Engines of TwofishEncryptCBCBlocks: the portable rounds, or the x86-64 chain written out by
// hand in one of three schedules of the same instructions, each tuned for a processor family:
// X86Bmi1 for Zen 5 and X86Zen3 for Zen 3, both with bextr (BMI1), and X86Zen1, for Zen 1 and
// any x86-64, without it. Every engine yields the same blocks and the same context; only the
// time differs.
// The engine is chosen once, on first use: the family's schedule where one was measured there
// (TwofishEngineForProcessor), else the fastest of those the processor runs, timed on a few
// kilobytes. Tests and benchmarks switch between them.
enum class TTwofishEngine { Portable, X86Bmi1, X86Zen3, X86Zen1 };
bool TwofishEngineAvailable(TTwofishEngine engine);  // can this processor run it
void TwofishSetEngine(TTwofishEngine engine);        // precondition: available
TTwofishEngine TwofishCurrentEngine();
// The engine measured fastest on the processor's family, in engine; false where none was.
bool TwofishEngineForProcessor(const TProcessorIdentity& processor, TTwofishEngine& engine);
// Times every available engine now and returns the fastest; what the first use does where
// TwofishEngineForProcessor knows no engine.
TTwofishEngine TwofishEngineByTiming();
// "Portable", "X86Bmi1", "X86Zen3", "X86Zen1".
const char* TwofishEngineName(TTwofishEngine engine);

// Chain := IV.
void TwofishReset(TTwofishContext& context);
// Every byte of the record := 0, in a way the optimiser cannot drop.
void TwofishBurn(TTwofishContext& context);

// Burns the context when it goes, so that a key schedule held for a while is wiped on every way
// out of its scope, a thrown exception's too.
class TTwofishBurnGuard {
  public:
    explicit TTwofishBurnGuard(TTwofishContext& context) : Context(context) {}
    ~TTwofishBurnGuard() { TwofishBurn(Context); }
    TTwofishBurnGuard(const TTwofishBurnGuard&) = delete;
    TTwofishBurnGuard& operator=(const TTwofishBurnGuard&) = delete;

  private:
    TTwofishContext& Context;
};
