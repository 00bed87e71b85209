#include "twofish.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = TBytes;

// The caller must pass at least 16 bytes, because copy_n does not check the length; bytes after
// the sixteenth are ignored.
TTwofishBlock ToBlock(const Bytes& bytes) {
    TTwofishBlock block{};
    std::copy_n(bytes.begin(), 16, block.begin());
    return block;
}

// Takes the raw bytes of the record, padding included, so two snapshots can match only if bytes
// that key setup does not write were equal beforehand.
Bytes ContextBytes(const TTwofishContext& context) {
    Bytes bytes(sizeof context);
    std::memcpy(bytes.data(), &context, sizeof context);
    return bytes;
}

// A context whose every byte is the same pattern, so that whole records can be compared even
// where key setup leaves fields (the unused SBoxKeys) alone.
void FillContext(TTwofishContext& context, std::uint8_t pattern) {
    std::memset(&context, pattern, sizeof context);
}

// One generator with a fixed seed serves the whole program. The data a test receives therefore
// depends on how much was drawn before it, and running a test alone or in another order gives it
// different keys and blocks.
std::mt19937& Random() {
    static std::mt19937 generator(20240611);
    return generator;
}

TTwofishBlock RandomBlock() {
    return ToBlock(RandomBytes(Random(), 16));
}

// Size of the key class a key length falls into, in bytes.
std::size_t ClassBytes(std::size_t length) {
    // For example 5 gives 16, 17 gives 24 and 25 gives 32. Lengths above 32 also give 32, which
    // would make the callers' resize cut the key, so they stay within 1 to 32.
    return length <= 16 ? 16 : length <= 24 ? 24 : 32;
}

// --- Published values ------------------------------------------------------------------------

struct TVector {
    // Line number in the vector file, kept so that a failure can name the entry.
    int line;
    // BlockTables and MonteCarlo both read the full list and each skips the other's entries by
    // this flag.
    bool monteCarlo;
    bool decrypt;  // Monte Carlo decryption entry
    Bytes key, in, out;
};

// A single-block line holds key bits, key, input and output; a Monte Carlo line has a tag in front
// of these four. Malformed lines are reported as failures and left out of the result.
std::vector<TVector> ReadVectors() {
    std::vector<TVector> vectors;
    for (const TVectorLine& line : ReadVectorFile("twofish-kat.txt")) {
        const std::vector<std::string>& f = line.Fields;
        // Five fields mark a Monte Carlo line; any other count is first taken as a single-block
        // line and must then pass the count check below.
        TVector v{line.Number, f.size() == 5, false, {}, {}, {}};
        // Shift past the tag: the key is f[1] on a four-field line and f[2] on a five-field line.
        const std::size_t at = v.monteCarlo ? 1 : 0;
        // Must come before f is indexed. ADD_FAILURE is used because a fatal assertion cannot
        // return from a function with a result, and reading goes on with the next line.
        if (f.size() != 4 + at) {
            ADD_FAILURE() << "line " << line.Number << " has " << f.size() << " fields";
            continue;
        }
        v.decrypt = v.monteCarlo && f[0] == "ECB_D_M";
        v.key = FromHex(f[at + 1]);
        v.in = FromHex(f[at + 2]);
        v.out = FromHex(f[at + 3]);
        // The stated size is in bits, so a 24-byte key must be announced as 192.
        EXPECT_EQ(v.key.size() * 8, std::stoul(f[at])) << "line " << line.Number;
        vectors.push_back(v);
    }
    return vectors;
}

// Every single-block line, encrypted and decrypted, separately and in place, with the key as
// written and with each shorter length that only drops trailing zero bytes within the key
// class: a 20-byte key must give the published 192-bit result of those bytes plus four zeros.
TEST(TwofishKnownAnswer, BlockTables) {
    // Counts file lines, not key lengths tried, so that vectors lost while reading cannot go
    // unnoticed.
    int checked = 0;
    for (const TVector& v : ReadVectors()) {
        if (v.monteCarlo) {
            continue;
        }
        std::size_t shortest = v.key.size();
        // The shortest length still in the key's class: 1 for a 16-byte key, 17 for 24 bytes and
        // 25 for 32 bytes. Going lower would select another class and a different cipher result.
        const std::size_t classFloor = v.key.size() == 16 ? 1 : v.key.size() - 7;
        // Drops trailing zeros one at a time. A 24-byte key that ends in exactly four zero bytes
        // stops at 20, and the loop below then tries lengths 20 to 24.
        while (shortest > classFloor && v.key[shortest - 1] == 0) {
            --shortest;
        }
        for (std::size_t length = shortest; length <= v.key.size(); ++length) {
            SCOPED_TRACE("line " + std::to_string(v.line) + ", key length " +
                         std::to_string(length));
            TTwofishContext context;
            TwofishInit(context, v.key.data(), static_cast<std::int32_t>(length));
            // The context must report the size of the full key, not of the shortened one: length
            // 20 cut from a 24-byte key still gives 192.
            ASSERT_EQ(context.KeyBits, static_cast<std::int32_t>(v.key.size() * 8));
            const TTwofishBlock plain = ToBlock(v.in), cipher = ToBlock(v.out);
            TTwofishBlock out{};
            TwofishEncryptECB(context, plain, out);
            EXPECT_EQ(out, cipher);
            TwofishDecryptECB(context, cipher, out);
            EXPECT_EQ(out, plain);
            // The same object is input and output here, so a routine that wrote its result before
            // reading the whole input would fail.
            TTwofishBlock same = plain;
            TwofishEncryptECB(context, same, same);
            EXPECT_EQ(same, cipher);
            TwofishDecryptECB(context, same, same);
            EXPECT_EQ(same, plain);
        }
        ++checked;
    }
    // The file's header announces 147 + 3 + 576 + 384 single-block lines.
    EXPECT_EQ(checked, 1110);
}

// 10,000 iterated encryptions or decryptions per line.
TEST(TwofishKnownAnswer, MonteCarlo) {
    int checked = 0;
    for (const TVector& v : ReadVectors()) {
        if (!v.monteCarlo) {
            continue;
        }
        SCOPED_TRACE("line " + std::to_string(v.line));
        TTwofishContext context;
        TwofishInit(context, v.key.data(), static_cast<std::int32_t>(v.key.size()));
        TTwofishBlock block = ToBlock(v.in);
        // The output of one step is the input of the next under one key setup, so an error in any
        // step carries into the final block.
        for (int i = 0; i < 10000; ++i) {
            if (v.decrypt) {
                TwofishDecryptECB(context, block, block);
            } else {
                TwofishEncryptECB(context, block, block);
            }
        }
        EXPECT_EQ(block, ToBlock(v.out));
        ++checked;
    }
    // 1200 encryption and 1200 decryption lines.
    EXPECT_EQ(checked, 2400);
}

// Keyed by this unit's static initialiser, which runs before any initialiser of the library's
// units (the test object is linked ahead of the library): whatever the order of static
// initialisation, the tables must already be complete here.
const TTwofishBlock EarlyCipher = [] {
    // Only the result is computed at this point. The comparison waits for
    // KeySetupFromAnEarlierStaticInitialiser, because no test is running during static
    // initialisation.
    const std::uint8_t zeroKey[16] = {};
    TTwofishContext context;
    TwofishInit(context, zeroKey, 16);
    TTwofishBlock block{};
    TwofishEncryptECB(context, block, block);
    return block;
}();

TEST(TwofishStartUp, KeySetupFromAnEarlierStaticInitialiser) {
    // ECB_TBL, 128-bit, first step: zero key, zero block.
    EXPECT_EQ(EarlyCipher, ToBlock(FromHex("9F589F5CF6122C32B6BFEC2F2AE8C35A")));
}

// --- Key setup -------------------------------------------------------------------------------

TEST(TwofishKeySetup, LengthGivesKeyClass) {
    // The lengths sit on both sides of the class borders, 16 and 17, 24 and 25, and at the two
    // ends of the range, 1 and 32.
    const struct {
        std::int32_t length, keyBits;
    } cases[] = {{1, 128}, {16, 128}, {17, 192}, {20, 192}, {24, 192}, {25, 256}, {32, 256}};
    const Bytes key = RandomBytes(Random(), 32);
    for (const auto& c : cases) {
        TTwofishContext context;
        TwofishInit(context, key.data(), c.length);
        EXPECT_EQ(context.KeyBits, c.keyBits) << "length " << c.length;
    }
}

TEST(TwofishKeySetup, BadLengthThrowsAndLeavesContext) {
    const char* const message =
        "Key (password) has to be between 1 and 32 bytes.\rIf you want to use a longer password "
        "please check\r\"Use Hash of password\" in the password dialog.";
    // Longer than the largest length passed, so that even 33 describes bytes that exist.
    const Bytes key = RandomBytes(Random(), 40);
    const TTwofishBlock iv = RandomBlock();
    for (const std::int32_t length : {0, -1, 33}) {
        // Both forms of the call are tried, since an IV stored before the length check would alter
        // the context. The cast gives both list elements the same type, which the braced list
        // needs.
        for (const TTwofishBlock* givenIv : {static_cast<const TTwofishBlock*>(nullptr), &iv}) {
            SCOPED_TRACE("length " + std::to_string(length));
            TTwofishContext context;
            TwofishInit(context, key.data(), 20);
            // Without an IV, setup leaves Chain zero; a random value makes a call that clears
            // Chain before throwing visible in the comparison.
            context.Chain = RandomBlock();
            const Bytes before = ContextBytes(context);
            try {
                TwofishInit(context, key.data(), length, givenIv);
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), message);
            }
            EXPECT_EQ(ContextBytes(context), before);
        }
    }
}

// Every length against the same bytes zero-extended to its class: the whole record is equal.
TEST(TwofishKeySetup, ShortKeysAreZeroExtended) {
    for (std::size_t length = 1; length <= 32; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        Bytes key = RandomBytes(Random(), length);
        Bytes extended = key;
        // A 5-byte key gains 11 zeros here. At 16, 24 and 32 nothing is added and both contexts
        // get the same key.
        extended.resize(ClassBytes(length), 0);
        TTwofishContext shortKey, fullKey;
        // Both records start from the same pattern, as bytes that setup leaves alone would
        // otherwise differ by chance.
        FillContext(shortKey, 0x5C);
        FillContext(fullKey, 0x5C);
        TwofishInit(shortKey, key.data(), static_cast<std::int32_t>(length));
        TwofishInit(fullKey, extended.data(), static_cast<std::int32_t>(extended.size()));
        EXPECT_EQ(ContextBytes(shortKey), ContextBytes(fullKey));
    }
}

TEST(TwofishKeySetup, ExtraZeroByteChangesClassAndKey) {
    Bytes key = RandomBytes(Random(), 16);
    // Zero extension is neutral only within a class. Length 16 gives a 128-bit key, while the same
    // bytes plus this zero make 17, which is extended to 24 bytes and gives a 192-bit key.
    key.push_back(0);
    TTwofishContext sixteen, seventeen;
    TwofishInit(sixteen, key.data(), 16);
    TwofishInit(seventeen, key.data(), 17);
    EXPECT_EQ(seventeen.KeyBits, 192);
    const TTwofishBlock plain = RandomBlock();
    TTwofishBlock a, b;
    TwofishEncryptECB(sixteen, plain, a);
    TwofishEncryptECB(seventeen, plain, b);
    EXPECT_NE(a, b);
}

TEST(TwofishKeySetup, IvGivenOrNot) {
    const Bytes key = RandomBytes(Random(), 20);
    TTwofishContext context;
    // A non-zero start proves that setup without an IV writes zeros to IV and Chain instead of
    // leaving what was there.
    FillContext(context, 0xEE);
    TwofishInit(context, key.data(), 20);
    EXPECT_EQ(context.IV, TTwofishBlock{});
    EXPECT_EQ(context.Chain, TTwofishBlock{});

    const TTwofishBlock iv = RandomBlock();
    TwofishInit(context, key.data(), 20, &iv);
    EXPECT_EQ(context.IV, iv);
    EXPECT_EQ(context.Chain, iv);
}

// --- Block operations ------------------------------------------------------------------------

// Botan's Twofish as the independent reference, for every key length with its zero extension.
TEST(TwofishBlocks, MatchBotanForEveryKeyLength) {
    auto reference = Botan::BlockCipher::create_or_throw("Twofish");
    for (std::size_t length = 1; length <= 32; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        const Bytes key = RandomBytes(Random(), length);
        Bytes extended = key;
        extended.resize(ClassBytes(length), 0);
        // Botan's Twofish accepts keys of 16, 24 or 32 bytes, so the extension that TwofishInit
        // does by itself is done here by hand.
        reference->set_key(extended.data(), extended.size());
        TTwofishContext context;
        TwofishInit(context, key.data(), static_cast<std::int32_t>(length));
        for (int i = 0; i < 8; ++i) {
            const TTwofishBlock plain = RandomBlock();
            TTwofishBlock expected, out;
            reference->encrypt(plain.data(), expected.data());
            TwofishEncryptECB(context, plain, out);
            EXPECT_EQ(out, expected);
            // Any 16 bytes are a valid ciphertext, so the same random block is decrypted directly.
            // This checks decryption against Botan and not merely as the inverse of encryption.
            reference->decrypt(plain.data(), expected.data());
            TwofishDecryptECB(context, plain, out);
            EXPECT_EQ(out, expected);
        }
    }
}

TEST(TwofishBlocks, LeaveContextUnchanged) {
    const Bytes key = RandomBytes(Random(), 32);
    TTwofishContext context;
    FillContext(context, 0x33);
    TwofishInit(context, key.data(), 32);
    // Taken after setup and compared after separate and in-place calls: the ECB routines must not
    // touch Chain, or they would disturb a CBC stream using the same context.
    const Bytes before = ContextBytes(context);
    TTwofishBlock block = RandomBlock(), out;
    TwofishEncryptECB(context, block, out);
    TwofishDecryptECB(context, out, block);
    TwofishEncryptECB(context, block, block);
    TwofishDecryptECB(context, block, block);
    EXPECT_EQ(ContextBytes(context), before);
}

// --- Chaining --------------------------------------------------------------------------------

// The whole data as Botan's CBC sees it, for a key zero-extended to its class.
Bytes BotanCbc(const Bytes& key, const TTwofishBlock& iv, const Bytes& data, bool encrypt) {
    Bytes extended = key;
    extended.resize(ClassBytes(key.size()), 0);
    // NoPadding makes the output as long as the input and requires data in whole 16-byte blocks.
    auto mode = Botan::Cipher_Mode::create_or_throw(
        "Twofish/CBC/NoPadding", encrypt ? Botan::ENCRYPTION : Botan::DECRYPTION);
    // Botan needs this order: key, then start with the IV, then finish, which here takes the whole
    // message at once and replaces the buffer's contents with the result.
    mode->set_key(extended.data(), extended.size());
    mode->start(iv.data(), iv.size());
    Botan::secure_vector<std::uint8_t> buffer(data.begin(), data.end());
    mode->finish(buffer);
    return Bytes(buffer.begin(), buffer.end());
}

// Block i is the 16 bytes from offset 16 * i of the vector. The pointer is good until the vector
// reallocates, and for an empty vector it must not be dereferenced.
TTwofishBlock* AsBlocks(Bytes& data) {
    return reinterpret_cast<TTwofishBlock*>(data.data());
}

class TwofishChaining : public ::testing::Test {
  protected:
    // Runs after the members are constructed, so key is already filled. No IV is passed, hence IV
    // and Chain start as zero in tests that do not key the context again.
    void SetUp() override { TwofishInit(context, key.data(), 20); }
    TTwofishBlock Ecb(const TTwofishBlock& in) const {
        TTwofishBlock out;
        TwofishEncryptECB(context, in, out);
        return out;
    }
    const Bytes key = RandomBytes(Random(), 20);
    TTwofishContext context;
};

// The order of calls of the encrypt and decrypt commands, with Botan's CBC as reference.
TEST_F(TwofishChaining, ApplicationCallingOrder) {
    const TTwofishBlock z = Ecb(TTwofishBlock{});
    TTwofishBlock scratch{};
    // Chain is still zero, so the zero block goes into the cipher unchanged and the result must
    // equal z.
    TwofishEncryptCBC(context, scratch, scratch);
    ASSERT_EQ(scratch, z);
    // The encrypted zero block becomes the IV. It is assigned directly, and TwofishReset is the
    // step that makes Chain start from it.
    context.IV = scratch;
    TwofishReset(context);
    EXPECT_EQ(context.Chain, z);

    const Bytes plain = RandomBytes(Random(), 16 * 9);
    Bytes data = plain;
    for (int i = 0; i < 9; ++i) {
        TwofishEncryptCBC(context, AsBlocks(data)[i], AsBlocks(data)[i]);
    }
    EXPECT_EQ(data, BotanCbc(key, z, plain, true));
    EXPECT_EQ(context.Chain, AsBlocks(data)[8]);

    // The tail rule: a copy of Chain through EncryptCBC gives E(0), and Chain follows it.
    scratch = context.Chain;
    // The input equals Chain, so the xor cancels to a zero block whatever data came before, and
    // the cipher returns E(0), which is z.
    TwofishEncryptCBC(context, scratch, scratch);
    EXPECT_EQ(scratch, z);
    EXPECT_EQ(context.Chain, z);

    // The decrypt command's road over the same ciphertext.
    TwofishReset(context);
    // Decryption works on a copy, because data must keep the ciphertext for the Chain check at the
    // end.
    Bytes back = data;
    for (int i = 0; i < 9; ++i) {
        TwofishDecryptCBC(context, AsBlocks(back)[i], AsBlocks(back)[i]);
    }
    EXPECT_EQ(back, plain);
    EXPECT_EQ(context.Chain, AsBlocks(data)[8]);
}

TEST_F(TwofishChaining, FirstBlockWithoutIvIsPlainEcb) {
    const TTwofishBlock plain = RandomBlock();
    TTwofishBlock out;
    // With a zero Chain the xor changes nothing, so the first CBC block must equal the ECB result.
    TwofishEncryptCBC(context, plain, out);
    EXPECT_EQ(out, Ecb(plain));
    EXPECT_EQ(context.Chain, out);
}

TEST_F(TwofishChaining, ResetThenDecryptRestores) {
    const TTwofishBlock iv = RandomBlock();
    TwofishInit(context, key.data(), 20, &iv);
    const Bytes plain = RandomBytes(Random(), 16 * 6);
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "separate blocks");
        TwofishReset(context);
        Bytes in = plain, cipher(plain.size()), back(plain.size());
        // In place, cipherOut is in and backOut is cipherOut, so a single buffer goes from
        // plaintext to ciphertext and back. Otherwise three separate buffers are used.
        Bytes& cipherOut = inPlace ? in : cipher;
        for (int i = 0; i < 6; ++i) {
            TwofishEncryptCBC(context, AsBlocks(in)[i], AsBlocks(cipherOut)[i]);
        }
        EXPECT_EQ(cipherOut, BotanCbc(key, iv, plain, true));
        TwofishReset(context);
        EXPECT_EQ(context.Chain, iv);
        // In-place decryption overwrites cipherOut, so the Chain check in the loop needs its own
        // copy of the ciphertext.
        const Bytes ciphertext = cipherOut;
        Bytes& backOut = inPlace ? cipherOut : back;
        for (int i = 0; i < 6; ++i) {
            TwofishDecryptCBC(context, AsBlocks(cipherOut)[i], AsBlocks(backOut)[i]);
            // Chain holds the ciphertext passed in, also when it was just overwritten.
            EXPECT_EQ(context.Chain, reinterpret_cast<const TTwofishBlock*>(ciphertext.data())[i]);
        }
        EXPECT_EQ(backOut, plain);
        // The IV must survive encryption and decryption, or the next TwofishReset would start from
        // a wrong value.
        EXPECT_EQ(context.IV, iv);
    }
}

TEST_F(TwofishChaining, MatchesBotanForSeveralKeyLengths) {
    for (const std::size_t length : {1u, 16u, 20u, 24u, 31u, 32u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const Bytes k = RandomBytes(Random(), length);
        const TTwofishBlock iv = RandomBlock();
        // Replaces the key and the zero IV that SetUp gave the fixture's context.
        TwofishInit(context, k.data(), static_cast<std::int32_t>(length), &iv);
        const Bytes plain = RandomBytes(Random(), 16 * 13);
        Bytes data = plain;
        TwofishEncryptCBCBlocks(context, data.data(), 13);
        EXPECT_EQ(data, BotanCbc(k, iv, plain, true));
        // Fresh random data is decrypted instead of the ciphertext just made, so matching errors
        // in the two directions cannot cancel out.
        const Bytes cipher = RandomBytes(Random(), 16 * 13);
        data = cipher;
        // Encryption left Chain at its last ciphertext block; decryption has to start from the IV
        // again.
        TwofishReset(context);
        TwofishDecryptCBCBlocks(context, data.data(), 13);
        EXPECT_EQ(data, BotanCbc(k, iv, cipher, false));
    }
}

// The multi-block routines against blockCount single calls, on random data from a random Chain;
// the decryption groups blocks, so every count up to 40 meets every remainder.
TEST_F(TwofishChaining, MultiBlockEqualsSingleCalls) {
    for (std::int32_t count = 0; count <= 40; ++count) {
        SCOPED_TRACE("blocks " + std::to_string(count));
        const Bytes data = RandomBytes(Random(), 16 * static_cast<std::size_t>(count));
        const TTwofishBlock chain = RandomBlock();
        for (const bool encrypt : {true, false}) {
            // Both contexts are copies of one record with the same Chain, so the comparison of
            // their bytes below also covers the final Chain.
            TTwofishContext single = context, multi = context;
            single.Chain = multi.Chain = chain;
            Bytes expected = data, actual = data;
            for (std::int32_t i = 0; i < count; ++i) {
                TTwofishBlock& block = AsBlocks(expected)[i];
                if (encrypt) {
                    TwofishEncryptCBC(single, block, block);
                } else {
                    TwofishDecryptCBC(single, block, block);
                }
            }
            if (encrypt) {
                TwofishEncryptCBCBlocks(multi, actual.data(), count);
            } else {
                TwofishDecryptCBCBlocks(multi, actual.data(), count);
            }
            EXPECT_EQ(actual, expected) << (encrypt ? "encrypt" : "decrypt");
            // At count 0 the loop of single calls does nothing, so this also demands that the
            // multi-block routines leave Chain alone when given no blocks.
            EXPECT_EQ(ContextBytes(multi), ContextBytes(single))
                << (encrypt ? "encrypt" : "decrypt");
        }
    }
}

// --- Engines of the bulk encryption ---------------------------------------------------------

const char* EngineName(TTwofishEngine engine) {
    return TwofishEngineName(engine);
}

constexpr TTwofishEngine EveryEngine[] = {TTwofishEngine::Portable, TTwofishEngine::X86Bmi1,
                                          TTwofishEngine::X86Zen3, TTwofishEngine::X86Zen1};

// What the first use chose: the family's schedule where the table has one, else one that the
// processor runs (the timing picks among them).
TEST(TwofishEngineChoice, FirstUseTakesTheFamilysScheduleOrAnAvailableEngine) {
    EXPECT_TRUE(TwofishEngineAvailable(TTwofishEngine::Portable));
    const TTwofishEngine current = TwofishCurrentEngine();
    EXPECT_TRUE(TwofishEngineAvailable(current)) << EngineName(current);
    TTwofishEngine known;
    if (TwofishEngineForProcessor(ProcessorIdentity(), known) && TwofishEngineAvailable(known)) {
        EXPECT_EQ(current, known) << "current " << EngineName(current);
    }
    EXPECT_TRUE(TwofishEngineAvailable(TwofishEngineByTiming()));
}

TEST(TwofishEngineChoice, FamiliesWithAMeasuredSchedule) {
    const struct {
        const char* vendor;
        std::uint32_t family, model;
        bool known;
        TTwofishEngine engine;
    } cases[] = {
        {"AuthenticAMD", 0x1A, 0x02, true, TTwofishEngine::X86Bmi1},    // Zen 5
        {"AuthenticAMD", 0x1A, 0x44, true, TTwofishEngine::X86Bmi1},    // Zen 5, desktop
        {"AuthenticAMD", 0x19, 0x01, false, TTwofishEngine::Portable},  // Zen 3: timed
        {"AuthenticAMD", 0x17, 0x01, false, TTwofishEngine::Portable},  // Zen 1: timed
        {"HygonGenuine", 0x18, 0x00, false, TTwofishEngine::Portable},
        {"GenuineIntel", 0x06, 0x97, false, TTwofishEngine::Portable},
        {"GenuineIntel", 0x1A, 0x02, false,
         TTwofishEngine::Portable},                   // family alone is not enough
        {"", 0, 0, false, TTwofishEngine::Portable},  // no CPUID
    };
    for (const auto& c : cases) {
        TProcessorIdentity cpu{};
        std::strncpy(cpu.Vendor, c.vendor, sizeof cpu.Vendor - 1);
        cpu.Family = c.family;
        cpu.Model = c.model;
        TTwofishEngine engine = TTwofishEngine::Portable;
        EXPECT_EQ(TwofishEngineForProcessor(cpu, engine), c.known)
            << c.vendor << " family " << c.family << " model " << c.model;
        EXPECT_EQ(engine, c.engine) << c.vendor << " family " << c.family;
    }
}

// The identity the choice reads agrees with what Linux read from CPUID.
TEST(TwofishEngineChoice, ProcessorIdentityMatchesCpuinfo) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string vendor, name;
    long family = -1, model = -1;
    for (std::string line; std::getline(cpuinfo, line) && !line.empty();) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (line.rfind("vendor_id", 0) == 0) {
            vendor = value;
        } else if (line.rfind("cpu family", 0) == 0) {
            family = std::stol(value);
        } else if (line.rfind("model name", 0) == 0) {
            name = value;
        } else if (line.rfind("model", 0) == 0) {
            model = std::stol(value);
        }
    }
    if (vendor.empty() || family < 0 || model < 0) {
        GTEST_SKIP() << "no processor identity in /proc/cpuinfo";
    }
    const TProcessorIdentity cpu = ProcessorIdentity();
    EXPECT_EQ(std::string(cpu.Vendor), vendor);
    EXPECT_EQ(cpu.Family, static_cast<std::uint32_t>(family));
    EXPECT_EQ(cpu.Model, static_cast<std::uint32_t>(model));
    // Linux trims the name's trailing spaces too; the leading ones are dropped by both.
    std::string ours = cpu.Name;
    ours.erase(ours.find_last_not_of(' ') + 1);
    EXPECT_EQ(ours, name);
}

// Every test of this fixture runs once per engine, with that engine selected.
class TwofishEngineTest : public testing::TestWithParam<TTwofishEngine> {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs and simply
        // sets the engine that was already current.
        if (!TwofishEngineAvailable(GetParam())) {
            GTEST_SKIP() << EngineName(GetParam()) << " is not supported by this processor";
        }
        TwofishSetEngine(GetParam());
        ASSERT_EQ(TwofishCurrentEngine(), GetParam());
    }
    // The selection belongs to no context, so without this step it would carry over into later
    // tests.
    void TearDown() override { TwofishSetEngine(previous_); }

  private:
    // Initialised when the fixture object is constructed, before SetUp selects the engine under
    // test.
    TTwofishEngine previous_ = TwofishCurrentEngine();
};

INSTANTIATE_TEST_SUITE_P(Engines, TwofishEngineTest, testing::ValuesIn(EveryEngine),
                         [](const testing::TestParamInfo<TTwofishEngine>& info) {
                             return std::string(EngineName(info.param));
                         });

// The engine against the single-block routine, whose rounds are always the portable ones, on
// random keys of every length (every class, hence every S-box layout), random chains and data;
// the counts include none, one, and runs long enough to carry the chain through many blocks.
TEST_P(TwofishEngineTest, BulkEncryptionEqualsSingleCallsOnRandomKeysAndData) {
    for (std::int32_t length = 1; length <= 32; ++length) {
        const Bytes key = RandomBytes(Random(), static_cast<std::size_t>(length));
        const TTwofishBlock iv = RandomBlock();
        TTwofishContext single;
        TwofishInit(single, key.data(), length, &iv);
        for (const std::int32_t count : {0, 1, 2, 7, 64}) {
            SCOPED_TRACE(testing::Message() << "key length " << length << ", blocks " << count);
            // Must precede the copy into bulk, so that both contexts start from the same Chain.
            single.Chain = RandomBlock();
            TTwofishContext bulk = single;
            const Bytes data = RandomBytes(Random(), 16 * static_cast<std::size_t>(count));
            Bytes expected = data, actual = data;
            for (std::int32_t i = 0; i < count; ++i) {
                TwofishEncryptCBC(single, AsBlocks(expected)[i], AsBlocks(expected)[i]);
            }
            TwofishEncryptCBCBlocks(bulk, actual.data(), count);
            // Fatal on purpose: there are 32 * 5 = 160 combinations, and a broken engine would
            // otherwise repeat the failure through many of them.
            ASSERT_TRUE(SameBytes(actual, expected));
            ASSERT_EQ(ContextBytes(bulk), ContextBytes(single));
        }
    }
}

// One long stream through the engine, in calls of uneven sizes, against Botan's CBC.
TEST_P(TwofishEngineTest, LongStreamMatchesBotan) {
    const Bytes key = RandomBytes(Random(), 20);
    const TTwofishBlock iv = RandomBlock();
    const Bytes data = RandomBytes(Random(), 16 * 1000);
    TTwofishContext context;
    TwofishInit(context, key.data(), 20, &iv);
    Bytes actual = data;
    std::int32_t done = 0;
    // The pieces are 1, 487, 3 and 509 blocks, which add up to 1000. The calls start at blocks 0,
    // 1, 488 and 491, with no reset in between, so Chain has to link them into one stream.
    for (const std::int32_t piece : {1, 999 - 512, 3, 509}) {
        TwofishEncryptCBCBlocks(context, actual.data() + 16 * done, piece);
        done += piece;
    }
    ASSERT_EQ(done, 1000);
    EXPECT_TRUE(SameBytes(actual, BotanCbc(key, iv, data, true)));
    // After encryption Chain holds the last ciphertext block, the final 16 bytes of the stream.
    EXPECT_TRUE(std::equal(context.Chain.begin(), context.Chain.end(), actual.end() - 16));
}

// Every single-block line of the published tables through the engine: one block with a zero
// chain is the block cipher itself.
TEST_P(TwofishEngineTest, KnownAnswersAsOneBlockChains) {
    int checked = 0;
    for (const TVector& v : ReadVectors()) {
        if (v.monteCarlo) {
            continue;
        }
        TTwofishContext context;
        TwofishInit(context, v.key.data(), static_cast<std::int32_t>(v.key.size()));
        TTwofishBlock block = ToBlock(v.in);
        TwofishEncryptCBCBlocks(context, block.data(), 1);
        ASSERT_EQ(block, ToBlock(v.out)) << "line " << v.line;
        ASSERT_EQ(context.Chain, block) << "line " << v.line;
        ++checked;
    }
    EXPECT_EQ(checked, 1110);
}

// Contents that a chain with a wrong byte extraction or a dropped carry can still get right for
// random data by chance of a few blocks, but not for these over a thousand: zeros, 0xFF,
// a repeating byte pattern, and zeros with a single byte set every 4 KiB, as a sparse file
// reads. Each against the single-block path, with the key of zeros and with one of 0xFF too.
TEST_P(TwofishEngineTest, PatternedContentsEqualSingleCalls) {
    constexpr std::size_t Blocks = 1024;
    const struct {
        const char* name;
        std::uint8_t (*byte)(std::size_t);
    } contents[] = {
        {"zeros", [](std::size_t) -> std::uint8_t { return 0; }},
        {"0xFF", [](std::size_t) -> std::uint8_t { return 0xFF; }},
        {"repeating", [](std::size_t i) { return static_cast<std::uint8_t>("QUARVEL!"[i % 8]); }},
        {"sparse", [](std::size_t i) -> std::uint8_t { return i % 4096 == 4095 ? 1 : 0; }},
    };
    for (const std::uint8_t keyByte : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        const Bytes key(20, keyByte);
        for (const auto& content : contents) {
            SCOPED_TRACE(testing::Message() << content.name << ", key bytes " << int{keyByte});
            Bytes data(16 * Blocks);
            for (std::size_t i = 0; i < data.size(); ++i) {
                data[i] = content.byte(i);
            }
            TTwofishContext single;
            TwofishInit(single, key.data(), 20);
            TTwofishContext bulk = single;
            Bytes expected = data, actual = data;
            for (std::size_t i = 0; i < Blocks; ++i) {
                TwofishEncryptCBC(single, AsBlocks(expected)[i], AsBlocks(expected)[i]);
            }
            TwofishEncryptCBCBlocks(bulk, actual.data(), static_cast<std::int32_t>(Blocks));
            ASSERT_TRUE(SameBytes(actual, expected));
            ASSERT_EQ(ContextBytes(bulk), ContextBytes(single));
        }
    }
}

// Keys and burns a context that lives in the caller's buffer and is never used again, so the
// zeros are stores nobody reads.
[[gnu::noinline]] void KeyUseAndBurn(unsigned char* storage) {
    // The storage must be large enough and aligned for the context. Since the object is not used
    // after TwofishBurn, a compiler may treat ordinary zeroing as dead stores; the caller reads
    // the raw bytes to see that the zeros were written.
    auto* context = new (storage) TTwofishContext;
    const Bytes key = RandomBytes(Random(), 20);
    const TTwofishBlock iv = RandomBlock();
    TwofishInit(*context, key.data(), 20, &iv);
    TTwofishBlock block = RandomBlock();
    TwofishEncryptCBC(*context, block, block);
    TwofishBurn(*context);
}

TEST(TwofishBurn, ZeroesTheRecordAndNothingAfter) {
    // Bytes placed behind the record, so that a burn running past its end changes the pattern
    // there.
    constexpr std::size_t Guard = 64;
    alignas(TTwofishContext) unsigned char storage[sizeof(TTwofishContext) + Guard];
    // The pattern also fills the record itself, so a byte that the burn misses, padding included,
    // stays non-zero and fails the first loop.
    std::memset(storage, 0xA5, sizeof storage);
    KeyUseAndBurn(storage);
    for (std::size_t i = 0; i < sizeof(TTwofishContext); ++i) {
        ASSERT_EQ(storage[i], 0) << "byte " << i;
    }
    for (std::size_t i = sizeof(TTwofishContext); i < sizeof storage; ++i) {
        ASSERT_EQ(storage[i], 0xA5) << "byte " << i;
    }
}

TEST(TwofishBurnGuard, BurnsTheContextOnEveryWayOutOfItsScope) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "left by an exception" : "left at its end");
        // Declared outside the try block so that it outlives the guard and can be inspected
        // afterwards.
        TTwofishContext context;
        const Bytes key = RandomBytes(Random(), 32);
        TwofishInit(context, key.data(), 32);
        bool thrown = false;
        try {
            // Its scope is the try block. When an exception is thrown, unwinding destroys the
            // guard before the handler runs.
            const TTwofishBurnGuard burn(context);
            // Shows that the context really held something and that constructing the guard does
            // not burn it, without which the final check would prove nothing.
            ASSERT_FALSE(AllZero(&context, sizeof context)) << "burnt before the guard went";
            if (throws) {
                throw std::runtime_error("disk gone");
            }
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        // Confirms that the intended way out of the scope was taken in this round.
        EXPECT_EQ(thrown, throws);
        EXPECT_TRUE(AllZero(&context, sizeof context));
    }
}

}  // namespace
