// Twofish rows: our block and CBC routines against libgcrypt and Botan 2 on the same buffer.

#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "results.h"
#include "twofish.h"
#include "workload.h"

namespace {

enum class TDirection { Encrypt, Decrypt };

constexpr std::size_t BlockSize = sizeof(TTwofishBlock);
constexpr std::size_t BlockCount = BufferSize / BlockSize;
// Enough blocks to tell a right transform from a wrong one, run before each of our benchmarks.
constexpr std::size_t SampleBlocks = 4096;
// Botan's chunk for CBC decryption by hand: as large as its own CBC mode uses.
constexpr std::size_t BotanChunkBlocks = 256;

using TBlocks = std::vector<TTwofishBlock>;

TBlocks RandomBlocks(std::size_t count) {
    TBlocks blocks(count);
    FillRandom(reinterpret_cast<std::uint8_t*>(blocks.data()), count * BlockSize, 1);
    return blocks;
}

std::uint8_t* Bytes(TBlocks& blocks) {
    return reinterpret_cast<std::uint8_t*>(blocks.data());
}

// The key digest with zero bytes after it, as our keying extends it. 24 bytes gives Botan exactly
// our key. libgcrypt keys Twofish only with 16 or 32 bytes, so it gets 32: the same 16 rounds on
// the blocks, only the key schedule differs.
std::vector<std::uint8_t> ExtendedKey(std::size_t length) {
    const TSHA1Digest digest = BenchKey();
    std::vector<std::uint8_t> key(length, 0);
    std::copy(digest.begin(), digest.end(), key.begin());
    return key;
}

void KeyQuarvel(TTwofishContext& context) {
    const TSHA1Digest key = BenchKey();
    TwofishInit(context, key.data(), static_cast<std::int32_t>(key.size()));
}

std::unique_ptr<Botan::BlockCipher> KeyedBotanCipher() {
    auto cipher = Botan::BlockCipher::create_or_throw("Twofish");
    const auto key = ExtendedKey(24);
    cipher->set_key(key.data(), key.size());
    return cipher;
}

std::unique_ptr<Botan::Cipher_Mode> StartedBotanCBC(TDirection direction) {
    auto mode = Botan::Cipher_Mode::create_or_throw(
        "Twofish/CBC/NoPadding",
        direction == TDirection::Encrypt ? Botan::ENCRYPTION : Botan::DECRYPTION);
    const auto key = ExtendedKey(24);
    mode->set_key(key.data(), key.size());
    const std::uint8_t iv[BlockSize] = {};
    mode->start(iv, sizeof iv);
    return mode;
}

// Whether ours turns a sample into what Botan makes of it, both freshly keyed with a zero IV:
// a fast wrong routine must not show up as a met target.
template <class Transform>
bool AgreesWithBotan(bool cbc, TDirection direction, Transform ours) {
    TBlocks mine = RandomBlocks(SampleBlocks), theirs = mine;
    TTwofishContext context;
    KeyQuarvel(context);
    ours(context, mine);
    if (cbc) {
        StartedBotanCBC(direction)->process(Bytes(theirs), SampleBlocks * BlockSize);
    } else if (direction == TDirection::Encrypt) {
        KeyedBotanCipher()->encrypt_n(Bytes(theirs), Bytes(theirs), SampleBlocks);
    } else {
        KeyedBotanCipher()->decrypt_n(Bytes(theirs), Bytes(theirs), SampleBlocks);
    }
    return mine == theirs;
}

// Runs transform over the whole buffer once per iteration, after checking it against Botan.
template <class Transform>
void QuarvelRow(benchmark::State& state, bool cbc, TDirection direction, Transform transform) {
    if (!AgreesWithBotan(cbc, direction, transform)) {
        state.SkipWithError("output differs from Botan's");
        return;
    }
    TBlocks blocks = RandomBlocks(BlockCount);
    TTwofishContext context;
    KeyQuarvel(context);
    for (auto _ : state) {
        transform(context, blocks);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BufferSize));
}

void CBCBlocks(TTwofishContext& context, TBlocks& blocks, TDirection direction) {
    const auto count = static_cast<std::int32_t>(blocks.size());
    if (direction == TDirection::Encrypt) {
        TwofishEncryptCBCBlocks(context, blocks.data(), count);
    } else {
        TwofishDecryptCBCBlocks(context, blocks.data(), count);
    }
}

void CBCSingle(TTwofishContext& context, TBlocks& blocks, TDirection direction) {
    for (TTwofishBlock& block : blocks) {
        if (direction == TDirection::Encrypt) {
            TwofishEncryptCBC(context, block, block);
        } else {
            TwofishDecryptCBC(context, block, block);
        }
    }
}

void ECBSingle(const TTwofishContext& context, TBlocks& blocks, TDirection direction) {
    for (TTwofishBlock& block : blocks) {
        if (direction == TDirection::Encrypt) {
            TwofishEncryptECB(context, block, block);
        } else {
            TwofishDecryptECB(context, block, block);
        }
    }
}

void GcryptCBC(benchmark::State& state, TDirection direction) {
    static const bool initialised = [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)initialised;

    TBlocks blocks = RandomBlocks(BlockCount);
    const auto key = ExtendedKey(32);
    const std::uint8_t iv[BlockSize] = {};
    gcry_cipher_hd_t handle;
    gcry_error_t error = gcry_cipher_open(&handle, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CBC, 0);
    if (error == 0) {
        error = gcry_cipher_setkey(handle, key.data(), key.size());
        if (error == 0) {
            error = gcry_cipher_setiv(handle, iv, sizeof iv);
        }
        for (auto _ : state) {
            if (error != 0) {
                break;
            }
            error = direction == TDirection::Encrypt
                        ? gcry_cipher_encrypt(handle, Bytes(blocks), BufferSize, nullptr, 0)
                        : gcry_cipher_decrypt(handle, Bytes(blocks), BufferSize, nullptr, 0);
            benchmark::ClobberMemory();
        }
        gcry_cipher_close(handle);
    }
    if (error != 0) {
        state.SkipWithError(gcry_strerror(error));
        return;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BufferSize));
}

// Botan's CBC mode object, its own way of doing CBC.
void BotanCBCMode(benchmark::State& state, TDirection direction) {
    TBlocks blocks = RandomBlocks(BlockCount);
    auto mode = StartedBotanCBC(direction);
    for (auto _ : state) {
        mode->process(Bytes(blocks), BufferSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BufferSize));
}

// Botan's block cipher with the chaining done here: encryption one block per call, as CBC
// requires; decryption of many blocks per call, so Botan can interleave them.
void BotanCBCByHand(benchmark::State& state, TDirection direction) {
    TBlocks blocks = RandomBlocks(BlockCount);
    auto cipher = KeyedBotanCipher();
    TTwofishBlock chain = {}, plain[BotanChunkBlocks];
    for (auto _ : state) {
        if (direction == TDirection::Encrypt) {
            for (TTwofishBlock& block : blocks) {
                for (std::size_t i = 0; i < BlockSize; ++i) {
                    block[i] ^= chain[i];
                }
                cipher->encrypt(block.data());
                chain = block;
            }
        } else {
            for (std::size_t first = 0; first < BlockCount; first += BotanChunkBlocks) {
                TTwofishBlock* chunk = blocks.data() + first;
                cipher->decrypt_n(chunk->data(), plain[0].data(), BotanChunkBlocks);
                for (std::size_t b = 0; b < BotanChunkBlocks; ++b) {
                    for (std::size_t i = 0; i < BlockSize; ++i) {
                        plain[b][i] ^= chain[i];
                    }
                    chain = chunk[b];
                }
                std::memcpy(chunk, plain, sizeof plain);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BufferSize));
}

// One block per call, the way our single-block routines are called.
void BotanBlockByBlock(benchmark::State& state, TDirection direction) {
    TBlocks blocks = RandomBlocks(BlockCount);
    auto cipher = KeyedBotanCipher();
    for (auto _ : state) {
        for (TTwofishBlock& block : blocks) {
            if (direction == TDirection::Encrypt) {
                cipher->encrypt(block.data());
            } else {
                cipher->decrypt(block.data());
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BufferSize));
}

void RegisterCBC(TDirection direction) {
    const std::string group =
        direction == TDirection::Encrypt ? "Twofish/CBCEncrypt/" : "Twofish/CBCDecrypt/";
    const char* verb = direction == TDirection::Encrypt ? "encrypt" : "decrypt";

    AddBenchmark(group + "quarvel-blocks", [direction](benchmark::State& state) {
        QuarvelRow(state, true, direction, [direction](TTwofishContext& context, TBlocks& blocks) {
            CBCBlocks(context, blocks, direction);
        });
    });
    if (direction == TDirection::Encrypt) {
        // The same routine on the portable rounds, beside the hand-scheduled chain that the
        // processor runs by default where it can.
        AddBenchmark(group + "quarvel-portable", [direction](benchmark::State& state) {
            const TTwofishEngine engine = TwofishCurrentEngine();
            TwofishSetEngine(TTwofishEngine::Portable);
            QuarvelRow(state, true, direction,
                       [direction](TTwofishContext& context, TBlocks& blocks) {
                           CBCBlocks(context, blocks, direction);
                       });
            TwofishSetEngine(engine);
        });
    }
    AddBenchmark(group + "quarvel-single", [direction](benchmark::State& state) {
        QuarvelRow(state, true, direction, [direction](TTwofishContext& context, TBlocks& blocks) {
            CBCSingle(context, blocks, direction);
        });
    });
    AddBenchmark(group + "gcrypt-256",
                 [direction](benchmark::State& state) { GcryptCBC(state, direction); });
    AddBenchmark(group + "botan-mode",
                 [direction](benchmark::State& state) { BotanCBCMode(state, direction); });
    AddBenchmark(group + "botan-by-hand",
                 [direction](benchmark::State& state) { BotanCBCByHand(state, direction); });

    const std::vector<std::string> references = {group + "gcrypt-256", group + "botan-mode",
                                                 group + "botan-by-hand"};
    const bool encrypt = direction == TDirection::Encrypt;
    AddTableRow({std::string("Twofish CBC ") + verb + ", 64 MiB, Twofish" +
                     (encrypt ? "Encrypt" : "Decrypt") + "CBCBlocks",
                 group + "quarvel-blocks", references, encrypt ? 1.25 : 1.0});
    if (encrypt) {
        AddTableRow({"Twofish CBC encrypt, 64 MiB, TwofishEncryptCBCBlocks on the portable rounds",
                     group + "quarvel-portable", references, 0.0});
    }
    // The library's single-block calls, chained by the caller (the file commands use the
    // multi-block routines of the row above). Encryption per block is held to parity with the
    // reference; the decryption loop is shown for information beside its multi-block form.
    AddTableRow({std::string("Twofish CBC ") + verb + ", 64 MiB, Twofish" +
                     (encrypt ? "Encrypt" : "Decrypt") + "CBC per block",
                 group + "quarvel-single", references, encrypt ? 1.0 : 0.0});
}

void RegisterECB(TDirection direction) {
    const bool encrypt = direction == TDirection::Encrypt;
    const std::string group = encrypt ? "Twofish/ECBEncrypt/" : "Twofish/ECBDecrypt/";
    AddBenchmark(group + "quarvel", [direction](benchmark::State& state) {
        QuarvelRow(state, false, direction, [direction](TTwofishContext& context, TBlocks& blocks) {
            ECBSingle(context, blocks, direction);
        });
    });
    AddBenchmark(group + "botan-block",
                 [direction](benchmark::State& state) { BotanBlockByBlock(state, direction); });
    AddTableRow({std::string("Twofish ECB ") + (encrypt ? "encrypt" : "decrypt") +
                     ", one block per call, Twofish" + (encrypt ? "Encrypt" : "Decrypt") + "ECB",
                 group + "quarvel",
                 {group + "botan-block"},
                 1.1});
}

}  // namespace

void RegisterTwofishRows() {
    RegisterCBC(TDirection::Encrypt);
    RegisterCBC(TDirection::Decrypt);
    RegisterECB(TDirection::Encrypt);
    RegisterECB(TDirection::Decrypt);
}
