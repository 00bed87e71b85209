// ECB and CBC against Botan (Twofish, and Twofish/CBC/NoPadding), over a message the input
// chooses, cut where the input chooses into runs that each go through one way of calling the
// library: single-block calls out of place or in place, or one bulk call over the whole run, on
// the encryption engine the input picks for that call (the portable rounds or the x86-64 chain,
// where the processor runs it).
//
// After each pass the message must match Botan's, Chain must be the last ciphertext block (the
// IV when there is none), and nothing else in the record may have changed.
// Last, the file work's decryption pool, on as many threads as the input says, must decrypt
// the message as well.

#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "cryptpool.h"
#include "fuzz_support.h"
#include "twofish.h"

namespace {

static_assert(sizeof(TTwofishBlock) == 16, "bulk calls take a vector of blocks as their bytes");
using TBlocks = std::vector<TTwofishBlock>;

enum class TCall { SingleOutOfPlace, SingleInPlace, BulkPortable, BulkX86Bmi1 };

// Bulk calls on the engine asked for, or on the portable one where the processor lacks it.
void Bulk(TTwofishContext& context, bool encrypt, TTwofishBlock* blocks, std::size_t count,
          TCall call) {
    const TTwofishEngine engine =
        call == TCall::BulkX86Bmi1 && TwofishEngineAvailable(TTwofishEngine::X86Bmi1)
            ? TTwofishEngine::X86Bmi1
            : TTwofishEngine::Portable;
    TwofishSetEngine(engine);
    Require(TwofishCurrentEngine() == engine, "TwofishSetEngine did not switch");
    const auto blockCount = static_cast<std::int32_t>(count);
    encrypt ? TwofishEncryptCBCBlocks(context, blocks, blockCount)
            : TwofishDecryptCBCBlocks(context, blocks, blockCount);
}

// Runs blocks through the CBC calls of one direction, in runs the input cuts.
void CbcInRuns(TTwofishContext& context, bool encrypt, TBlocks& blocks, FuzzedDataProvider& input) {
    std::size_t at = 0;
    // An empty bulk call is one of the ways, also on an empty message.
    do {
        const auto call = static_cast<TCall>(input.ConsumeIntegralInRange(0, 3));
        const std::size_t run = input.ConsumeIntegralInRange<std::size_t>(0, blocks.size() - at);
        if (call == TCall::BulkPortable || call == TCall::BulkX86Bmi1) {
            Bulk(context, encrypt, blocks.data() + at, run, call);
        } else {
            for (std::size_t b = at; b < at + run; ++b) {
                TTwofishBlock& block = blocks[b];
                if (call == TCall::SingleInPlace) {
                    encrypt ? TwofishEncryptCBC(context, block, block)
                            : TwofishDecryptCBC(context, block, block);
                } else {
                    TTwofishBlock out;
                    encrypt ? TwofishEncryptCBC(context, block, out)
                            : TwofishDecryptCBC(context, block, out);
                    block = out;
                }
            }
        }
        at += run;
    } while (at < blocks.size() && input.remaining_bytes() > 0);
    // Whatever the input left uncut goes in one bulk call, on the engine the input picks.
    Bulk(context, encrypt, blocks.data() + at, blocks.size() - at,
         input.ConsumeBool() ? TCall::BulkX86Bmi1 : TCall::BulkPortable);
}

// The record as it must be after a CBC pass that ended on chain.
TTwofishContext WithChain(TTwofishContext context, const TTwofishBlock& chain) {
    context.Chain = chain;
    return context;
}

TBlocks BotanCbcEncrypt(const TBytes& key, const TTwofishBlock& iv, const TBlocks& blocks) {
    const auto mode =
        Botan::Cipher_Mode::create_or_throw("Twofish/CBC/NoPadding", Botan::ENCRYPTION);
    mode->set_key(key.data(), key.size());
    mode->start(iv.data(), iv.size());
    Botan::secure_vector<std::uint8_t> buffer;
    for (const TTwofishBlock& block : blocks) {
        buffer.insert(buffer.end(), block.begin(), block.end());
    }
    mode->finish(buffer);
    TBlocks out(blocks.size());
    for (std::size_t b = 0; b < out.size(); ++b) {
        std::copy_n(buffer.begin() + 16 * b, 16, out[b].begin());
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto keyLength = input.ConsumeIntegralInRange<std::size_t>(1, 32);
    const auto threads = input.ConsumeIntegralInRange<unsigned>(1, 8);
    // Bit b % 64 says whether ECB block b is encrypted in place, bit (b + 32) % 64 whether it is
    // decrypted in place.
    const auto inPlace = input.ConsumeIntegral<std::uint64_t>();
    TBytes key = input.ConsumeBytes<std::uint8_t>(keyLength);
    key.resize(keyLength, 0);
    TTwofishBlock iv{};
    const TBytes ivBytes = input.ConsumeBytes<std::uint8_t>(16);
    std::copy(ivBytes.begin(), ivBytes.end(), iv.begin());
    // Enough blocks for the pool to split among all its threads (64 at least to a range); blocks
    // past the end of the input are zero.
    TBlocks plain(input.ConsumeIntegralInRange<std::size_t>(0, 700));
    for (TTwofishBlock& block : plain) {
        const TBytes bytes = input.ConsumeBytes<std::uint8_t>(16);
        std::copy(bytes.begin(), bytes.end(), block.begin());
    }

    const TBytes extended = ZeroExtendedTwofishKey(key);
    TTwofishContext context;
    TwofishInit(context, key.data(), static_cast<std::int32_t>(keyLength), &iv);
    const TTwofishContext keyed = context;

    // ECB, one block at a time, in place or not as the input says.
    const auto cipher = Botan::BlockCipher::create_or_throw("Twofish");
    cipher->set_key(extended.data(), extended.size());
    for (std::size_t b = 0; b < plain.size(); ++b) {
        const TTwofishBlock& block = plain[b];
        TTwofishBlock expected, ours = block;
        cipher->encrypt(block.data(), expected.data());
        (inPlace >> b % 64 & 1) != 0 ? TwofishEncryptECB(context, ours, ours)
                                     : TwofishEncryptECB(context, block, ours);
        Require(ours == expected, "ECB encryption differs from Botan's");
        (inPlace >> (b + 32) % 64 & 1) != 0 ? TwofishDecryptECB(context, ours, ours)
                                            : TwofishDecryptECB(context, expected, ours);
        Require(ours == block, "ECB decryption does not give the block back");
    }

    const TBlocks expected = BotanCbcEncrypt(extended, iv, plain);
    const TTwofishBlock lastCipher = expected.empty() ? iv : expected.back();

    TBlocks blocks = plain;
    CbcInRuns(context, true, blocks, input);
    Require(blocks == expected, "CBC encryption differs from Botan's");
    Require(SameRecord(context, WithChain(keyed, lastCipher)),
            "after encryption Chain is not the last ciphertext, or more than Chain changed");

    TwofishReset(context);
    Require(SameRecord(context, keyed), "TwofishReset did not bring Chain back to IV");
    CbcInRuns(context, false, blocks, input);
    Require(blocks == plain, "CBC decryption differs from Botan's");
    Require(SameRecord(context, WithChain(keyed, lastCipher)),
            "after decryption Chain is not the last ciphertext, or more than Chain changed");

    // One pool per thread count for the whole run: starting threads for every input would cost
    // more than the rest of the work.
    static std::unique_ptr<TCryptPool> pools[8];
    std::unique_ptr<TCryptPool>& pool = pools[threads - 1];
    if (!pool) {
        pool = std::make_unique<TCryptPool>(threads);
    }
    blocks = expected;
    TTwofishBlock chain = iv;
    pool->DecryptCBC(context, chain, reinterpret_cast<std::uint8_t*>(blocks.data()),
                     static_cast<std::int64_t>(blocks.size()));
    Require(blocks == plain, "the decryption pool differs from Botan's CBC");
    Require(chain == lastCipher, "the decryption pool's chain is not the last ciphertext");

    // Again in two batches, the second handed out before the first is finished, split where the
    // in-place bits say.
    blocks = expected;
    chain = iv;
    const auto split = static_cast<std::int64_t>(inPlace % (blocks.size() + 1));
    auto* const bytes = reinterpret_cast<std::uint8_t*>(blocks.data());
    pool->StartDecryptCBC(context, chain, bytes, split);
    pool->StartDecryptCBC(context, chain, bytes + split * 16,
                          static_cast<std::int64_t>(blocks.size()) - split);
    Require(chain == lastCipher, "a batch handed out gave another chain");
    pool->FinishOldest();
    pool->FinishOldest();
    Require(blocks == plain, "the decryption pool's batches handed out differ from Botan's CBC");
    Require(SameRecord(context, WithChain(keyed, lastCipher)),
            "the decryption pool wrote the record");
    return 0;
}
