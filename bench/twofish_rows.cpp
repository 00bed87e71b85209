// Twofish rows: our block and CBC routines against libgcrypt and Botan 2 on the same buffer.

#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <gcrypt.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "processor.h"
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

// Core clock cycles per second, from a chain of dependent additions, one cycle each on every
// x86-64 (elsewhere the C++ loop is only an estimate). Measured beside each benchmark's loop,
// before and after it, so that the cycles per byte of a row follow the clock that its repetition
// ran at.
double CoreHz() {
    constexpr std::uint64_t Adds = std::uint64_t{1} << 22;
    std::uint64_t x = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < Adds; i += 8) {
#if defined(__GNUC__) && defined(__x86_64__)
        __asm__(
            "addq $1, %0\n\taddq $1, %0\n\taddq $1, %0\n\taddq $1, %0\n\t"
            "addq $1, %0\n\taddq $1, %0\n\taddq $1, %0\n\taddq $1, %0"
            : "+r"(x));
#else
        for (int k = 0; k < 8; ++k) {
            x += 1;
            benchmark::DoNotOptimize(x);
        }
#endif
    }
    benchmark::DoNotOptimize(x);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return static_cast<double>(Adds) / took.count();
}

// Runs body once per iteration, counts bytesPerIteration bytes for each, and adds the counter
// cycles_per_byte: the loop's wall-clock time at the clock measured around it, over the bytes.
template <class Body>
void TimedLoop(benchmark::State& state, std::size_t bytesPerIteration, Body body) {
    const double hzBefore = CoreHz();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        body();
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double cycles = took.count() * (hzBefore + CoreHz()) / 2;
    const double bytes =
        static_cast<double>(state.iterations()) * static_cast<double>(bytesPerIteration);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    if (bytes > 0) {
        state.counters["cycles_per_byte"] = cycles / bytes;
    }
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

constexpr TTwofishEngine Engines[] = {TTwofishEngine::X86Bmi1, TTwofishEngine::X86Zen3,
                                      TTwofishEngine::X86Zen1, TTwofishEngine::Portable};

std::string EngineRowName(TTwofishEngine engine) {
    return std::string("engine-") + TwofishEngineName(engine);
}

// The processor as CPUID names it, and the engine chosen for it and how, in the header of the
// run: "AuthenticAMD family 0x1A model 0x02, AMD EPYC ...".
void DescribeProcessor() {
    const TProcessorIdentity cpu = ProcessorIdentity();
    char identity[160];
    std::snprintf(identity, sizeof identity, "%s family 0x%02X model 0x%02X, %s", cpu.Vendor,
                  static_cast<unsigned>(cpu.Family), static_cast<unsigned>(cpu.Model), cpu.Name);
    benchmark::AddCustomContext("processor", identity);
    TTwofishEngine known;
    const bool byFamily = TwofishEngineForProcessor(cpu, known) && TwofishEngineAvailable(known);
    benchmark::AddCustomContext(
        "twofish_chain", std::string(TwofishEngineName(TwofishCurrentEngine())) +
                             (byFamily ? " (the family's schedule)" : " (fastest by timing)") +
                             "; timing now picks " + TwofishEngineName(TwofishEngineByTiming()));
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
    TimedLoop(state, BufferSize, [&] { transform(context, blocks); });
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

// libgcrypt wants its version checked and its set-up finished before first use.
void StartGcrypt() {
    static const bool started = [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)started;
}

void GcryptCBC(benchmark::State& state, TDirection direction) {
    StartGcrypt();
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
        if (error == 0) {
            TimedLoop(state, BufferSize, [&] {
                if (error == 0) {
                    error =
                        direction == TDirection::Encrypt
                            ? gcry_cipher_encrypt(handle, Bytes(blocks), BufferSize, nullptr, 0)
                            : gcry_cipher_decrypt(handle, Bytes(blocks), BufferSize, nullptr, 0);
                }
            });
        }
        gcry_cipher_close(handle);
    }
    if (error != 0) {
        state.SkipWithError(gcry_strerror(error));
    }
}

// Botan's CBC mode object, its own way of doing CBC.
void BotanCBCMode(benchmark::State& state, TDirection direction) {
    TBlocks blocks = RandomBlocks(BlockCount);
    auto mode = StartedBotanCBC(direction);
    TimedLoop(state, BufferSize, [&] { mode->process(Bytes(blocks), BufferSize); });
}

// Botan's block cipher with the chaining done here: encryption one block per call, as CBC
// requires; decryption of many blocks per call, so Botan can interleave them.
void BotanCBCByHand(benchmark::State& state, TDirection direction) {
    TBlocks blocks = RandomBlocks(BlockCount);
    auto cipher = KeyedBotanCipher();
    TTwofishBlock chain = {}, plain[BotanChunkBlocks];
    TimedLoop(state, BufferSize, [&] {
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
    });
}

// One block per call, the way our single-block routines are called.
void BotanBlockByBlock(benchmark::State& state, TDirection direction) {
    TBlocks blocks = RandomBlocks(BlockCount);
    auto cipher = KeyedBotanCipher();
    TimedLoop(state, BufferSize, [&] {
        for (TTwofishBlock& block : blocks) {
            if (direction == TDirection::Encrypt) {
                cipher->encrypt(block.data());
            } else {
                cipher->decrypt(block.data());
            }
        }
    });
}

// The floor of a serial CBC encryption chain: each round keeps exactly the instructions that the
// next one waits for (a byte extracted, its entry of the context's table loaded, the two xors of
// g's tree, the add of t0, the xor into the next word and its rotation), 16 rounds a block, every
// block's first round on the last one's result. The other lookup of a round, the other word and
// the chaining xor are left out: they add work beside the chain, not to it. Nothing here computes
// Twofish; the result only keeps the chain alive.
std::uint32_t FloorChain(const TTwofishContext& context, std::size_t blockCount) {
    std::uint32_t word = 0;
    const std::uint32_t k0 = context.SubKeys[8], k1 = context.SubKeys[9], k2 = context.SubKeys[10];
    for (std::size_t n = 0; n < blockCount; ++n) {
        for (int round = 0; round < 16; ++round) {
#if defined(__GNUC__) && defined(__x86_64__)
            std::uint64_t t;
            __asm__(
                "movzbl %b[w], %k[t]\n\t"
                "movl %c[s0](%[ctx],%q[t],8), %k[t]\n\t"
                "xorl %k[k0], %k[t]\n\t"
                "xorl %k[k1], %k[t]\n\t"
                "addl %k[k2], %k[t]\n\t"
                "xorl %k[t], %k[w]\n\t"
                "rorl $1, %k[w]"
                : [w] "+r"(word), [t] "=&r"(t)
                : [ctx] "r"(&context), [k0] "r"(k0), [k1] "r"(k1), [k2] "r"(k2),
                  "m"(context), [s0] "i"(offsetof(TTwofishContext, SBox01)));
#else
            // The same steps in C++; a compiler may merge the two xors, so this floor is a little
            // lower than the one the x86-64 form measures.
            std::uint32_t t = context.SBox01[word & 0xFF][0];
            benchmark::DoNotOptimize(t);
            t = ((t ^ k0) ^ k1) + k2;
            word ^= t;
            word = (word >> 1) | (word << 31);
#endif
        }
    }
    return word;
}

void FloorRow(benchmark::State& state) {
    TTwofishContext context;
    KeyQuarvel(context);
    TimedLoop(state, BufferSize,
              [&] { benchmark::DoNotOptimize(FloorChain(context, BlockCount)); });
}

// Key setup for the commands' 20-byte key. Botan gets the same 192-bit key; libgcrypt only keys
// 128- and 256-bit Twofish, and gets 32 bytes. A key counts as KeyUnit bytes, so that the table's
// MB/s reads as thousands of keys per second and cycles_per_byte times KeyUnit as cycles per key.
constexpr std::size_t KeyUnit = 1000;

void KeySetupQuarvel(benchmark::State& state) {
    const TSHA1Digest key = BenchKey();
    TTwofishContext context;
    TTwofishBurnGuard burn(context);
    TimedLoop(state, KeyUnit, [&] {
        TwofishInit(context, key.data(), static_cast<std::int32_t>(key.size()));
        benchmark::DoNotOptimize(context);
    });
}

void KeySetupGcrypt(benchmark::State& state) {
    StartGcrypt();
    const auto key = ExtendedKey(32);
    gcry_cipher_hd_t handle;
    gcry_error_t error = gcry_cipher_open(&handle, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CBC, 0);
    if (error == 0) {
        TimedLoop(state, KeyUnit, [&] {
            if (error == 0) {
                error = gcry_cipher_setkey(handle, key.data(), key.size());
            }
        });
        gcry_cipher_close(handle);
    }
    if (error != 0) {
        state.SkipWithError(gcry_strerror(error));
    }
}

void KeySetupBotan(benchmark::State& state) {
    const auto key = ExtendedKey(24);
    auto cipher = Botan::BlockCipher::create_or_throw("Twofish");
    TimedLoop(state, KeyUnit, [&] { cipher->set_key(key.data(), key.size()); });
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
        // The same routine on each engine the processor runs, beside the one chosen for it.
        for (const TTwofishEngine engine : Engines) {
            if (!TwofishEngineAvailable(engine)) {
                continue;
            }
            AddBenchmark(group + EngineRowName(engine),
                         [direction, engine](benchmark::State& state) {
                             const TTwofishEngine chosen = TwofishCurrentEngine();
                             TwofishSetEngine(engine);
                             QuarvelRow(state, true, direction,
                                        [direction](TTwofishContext& context, TBlocks& blocks) {
                                            CBCBlocks(context, blocks, direction);
                                        });
                             TwofishSetEngine(chosen);
                         });
        }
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
    // The encryption chain is held to 1.28 of libgcrypt's, about 0.95 of the floor loop below.
    AddTableRow({std::string("Twofish CBC ") + verb + ", 64 MiB, Twofish" +
                     (encrypt ? "Encrypt" : "Decrypt") + "CBCBlocks",
                 group + "quarvel-blocks", references, encrypt ? 1.28 : 1.0});
    if (encrypt) {
        AddTableRow({"Twofish CBC encrypt, 64 MiB, TwofishEncryptCBCBlocks on the portable rounds",
                     group + EngineRowName(TTwofishEngine::Portable), references, 0.0});
        // Ours against the loop of the chain's dependent instructions alone (FloorChain): 1.0
        // would be the chain and nothing else; the cycles_per_byte counters of the benchmark
        // lines give both in cycles. The chosen engine is held to 0.93 of it; each engine the
        // processor runs is shown beside it.
        AddBenchmark(group + "floor", FloorRow);
        AddTableRow({std::string("Twofish CBC encrypt, 64 MiB, TwofishEncryptCBCBlocks (") +
                         TwofishEngineName(TwofishCurrentEngine()) + ") against the floor loop",
                     group + "quarvel-blocks",
                     {group + "floor"},
                     0.93});
        for (const TTwofishEngine engine : Engines) {
            if (TwofishEngineAvailable(engine)) {
                AddTableRow({std::string("  the same on the engine ") + TwofishEngineName(engine),
                             group + EngineRowName(engine),
                             {group + "floor"},
                             0.0});
            }
        }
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

void RegisterKeySetup() {
    AddBenchmark("Twofish/KeySetup/quarvel", KeySetupQuarvel);
    AddBenchmark("Twofish/KeySetup/gcrypt-256", KeySetupGcrypt);
    AddBenchmark("Twofish/KeySetup/botan", KeySetupBotan);
    AddTableRow({"Twofish key setup, TwofishInit, 20-byte key (MB/s: 10^3 keys/s)",
                 "Twofish/KeySetup/quarvel",
                 {"Twofish/KeySetup/gcrypt-256", "Twofish/KeySetup/botan"},
                 0.0});
}

}  // namespace

void RegisterTwofishRows() {
    DescribeProcessor();
    RegisterCBC(TDirection::Encrypt);
    RegisterCBC(TDirection::Decrypt);
    RegisterECB(TDirection::Encrypt);
    RegisterECB(TDirection::Decrypt);
    RegisterKeySetup();
}
