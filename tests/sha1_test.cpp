/*
 * Checks a streaming SHA-1 implementation against published digests, OpenSSL and a slow reference
 * model kept in this source. Helpers run the init, update, final sequence over a message, whole or
 * in pieces, and turn the digest into hex for comparison. The parameterised fixture selects one
 * engine per run and puts the earlier one back, so the engine choice, which the tests share, does
 * not leak between them. Separate tests cover the default engine, bit counts that reach the high
 * word, and the clearing of the context at the end.
 */
#include "sha1.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = TBytes;

// Writes the high nibble first in lower case, so the byte 0xA9 becomes "a9". Digests are compared
// as strings, so expected values must be lower-case hex too.
std::string ToHex(const TSHA1Digest& digest) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : digest) {
        hex.push_back(Digits[byte >> 4]);
        hex.push_back(Digits[byte & 15]);
    }
    return hex;
}

TSHA1Digest Sha1(const std::uint8_t* data, std::size_t size) {
    TSHA1Context context;
    SHA1Init(context);
    // The update call takes a signed 32-bit count, so a message passed here must be shorter than
    // 2^31 bytes.
    SHA1Update(context, data, static_cast<std::int32_t>(size));
    TSHA1Digest digest;
    SHA1Final(context, digest);
    return digest;
}

TSHA1Digest Sha1(const Bytes& message) {
    return Sha1(message.data(), message.size());
}

// Feeds the message in pieces of the given sizes (the last piece takes what is left).
TSHA1Digest Sha1InPieces(const Bytes& message, const std::vector<std::size_t>& pieces) {
    TSHA1Context context;
    SHA1Init(context);
    std::size_t done = 0;
    for (const std::size_t piece : pieces) {
        // Clamping to what is left lets a plan add up to more than the message; pieces past the
        // end shrink to 0 bytes.
        const std::size_t size = std::min(piece, message.size() - done);
        // A 0-byte piece passes a null pointer, so the update must accept null when the count is
        // 0.
        SHA1Update(context, size == 0 ? nullptr : message.data() + done,
                   static_cast<std::int32_t>(size));
        done += size;
    }
    // Takes the tail the plan did not cover. With 25576 bytes and three pieces of 8192, this call
    // feeds the last 1000; when the plan covers the message it is one more 0-byte update.
    SHA1Update(context, message.data() + done, static_cast<std::int32_t>(message.size() - done));
    TSHA1Digest digest;
    SHA1Final(context, digest);
    return digest;
}

// The context compared as raw bytes; the record has no padding, so every byte is a field byte.
static_assert(sizeof(TSHA1Context) == 5 * 4 + 4 + 4 + 64 + 4);

// Decides equality over the whole record first, then names the fields that differ so that a failed
// assertion can be read without a debugger.
testing::AssertionResult SameContext(const TSHA1Context& actual, const TSHA1Context& expected) {
    if (std::memcmp(&actual, &expected, sizeof actual) == 0) {
        return testing::AssertionSuccess();
    }
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "contexts differ:";
    for (int i = 0; i < 5; ++i) {
        if (actual.ChainWords[i] != expected.ChainWords[i]) {
            failure << " ChainWords[" << i << "] " << actual.ChainWords[i] << " vs "
                    << expected.ChainWords[i] << ";";
        }
    }
    if (actual.BitCountHigh != expected.BitCountHigh ||
        actual.BitCountLow != expected.BitCountLow) {
        failure << " bit count " << actual.BitCountHigh << ":" << actual.BitCountLow << " vs "
                << expected.BitCountHigh << ":" << expected.BitCountLow << ";";
    }
    if (actual.BlockFill != expected.BlockFill) {
        failure << " BlockFill " << actual.BlockFill << " vs " << expected.BlockFill << ";";
    }
    for (int i = 0; i < 64; ++i) {
        if (actual.Block[i] != expected.Block[i]) {
            // The braces widen the byte to int; streamed as it is, it would print as a character.
            failure << " Block[" << i << "] " << int{actual.Block[i]} << " vs "
                    << int{expected.Block[i]} << ";";
        }
    }
    return failure;
}

// The running state written out literally: bytes enter Block one at a time, the count is added
// eight times with a carry into the high word, and a block is compressed the moment it fills.
namespace model {

// Runs the 80 SHA-1 rounds over the full 64 bytes of Block and adds the result to the chain words.
// It ignores BlockFill, so the caller must have put the block in its final form first.
void Compress(TSHA1Context& context) {
    static constexpr std::uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    std::uint32_t W[80];
    for (int t = 0; t < 16; ++t) {
        const std::uint8_t* p = context.Block + 4 * t;
        // Words are read big-endian whatever the host's byte order: the bytes 61 62 63 80 give
        // 0x61626380.
        W[t] =
            std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    }
    for (int t = 16; t < 80; ++t) {
        // Each later word mixes four earlier ones, the furthest 16 back, which is why the first 16
        // must be loaded before this loop starts.
        W[t] = std::rotl(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
    }
    std::uint32_t a = context.ChainWords[0], b = context.ChainWords[1], c = context.ChainWords[2],
                  d = context.ChainWords[3], e = context.ChainWords[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f;
        // Rounds 0 to 19 choose between c and d by the bits of b, rounds 40 to 59 take the
        // majority, and the two remaining groups use parity. The constant follows the same groups
        // of 20: round 45 uses K[45 / 20], which is K[2].
        if (t < 20) {
            f = (b & c) | (~b & d);
        } else if (t >= 40 && t < 60) {
            f = (b & c) | (b & d) | (c & d);
        } else {
            f = b ^ c ^ d;
        }
        const std::uint32_t T = std::rotl(a, 5) + f + e + K[t / 20] + W[t];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = T;
    }
    context.ChainWords[0] += a;
    context.ChainWords[1] += b;
    context.ChainWords[2] += c;
    context.ChainWords[3] += d;
    context.ChainWords[4] += e;
    // Clearing the block keeps the bytes from BlockFill onwards zero. Final counts on that for its
    // zero padding, and the context comparison expects the same zeros in the real context.
    std::fill(std::begin(context.Block), std::end(context.Block), 0);
}

void Init(TSHA1Context& context) {
    // The fill is fully overwritten below. Its value differs from the one the test puts into the
    // real context, so a field that either side forgot to set would show up as a mismatch.
    std::memset(&context, 0x5C, sizeof context);
    const std::uint32_t h0[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::copy(std::begin(h0), std::end(h0), context.ChainWords);
    context.BitCountHigh = context.BitCountLow = 0;
    std::fill(std::begin(context.Block), std::end(context.Block), 0);
    context.BlockFill = 0;
}

// Counts the bits first and then stores the bytes. With a count of 0 neither loop changes anything
// and data is not read, so null is fine there.
void Update(TSHA1Context& context, const std::uint8_t* data, std::int32_t count) {
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t before = context.BitCountLow;
        context.BitCountLow += static_cast<std::uint32_t>(count);
        // An unsigned sum smaller than its old value has wrapped, and a single addition can wrap
        // at most once. From 0xFFFFFFF8 with a count of 1, the eighth addition reaches 0 and
        // carries one into the high word.
        if (context.BitCountLow < before) {
            ++context.BitCountHigh;
        }
    }
    for (std::int32_t i = 0; i < count; ++i) {
        context.Block[context.BlockFill] = data[i];
        ++context.BlockFill;
        // Wrapping as soon as the block is full keeps BlockFill in 0 to 63 between calls, so there
        // is room for the end byte when Final starts.
        if (context.BlockFill == 64) {
            context.BlockFill = 0;
            Compress(context);
        }
    }
}

// Pads, compresses the last one or two blocks, reads out the digest and then zeroes the context,
// which needs a new Init before it is used again.
TSHA1Digest Final(TSHA1Context& context) {
    context.Block[context.BlockFill] = 0x80;
    // The length needs bytes 56 to 63. With a fill of 55 the end byte lands at 55 and everything
    // fits in one block; with 56 it sits where the length goes, so this block is compressed and
    // the length moves to a fresh zeroed one.
    if (context.BlockFill >= 56) {
        Compress(context);
    }
    for (int i = 0; i < 4; ++i) {
        // The 64-bit count is stored big-endian, high word first. A 3-byte message has 24 bits, so
        // byte 63 becomes 0x18 and the seven before it are 0.
        context.Block[56 + i] = static_cast<std::uint8_t>(context.BitCountHigh >> (24 - 8 * i));
        context.Block[60 + i] = static_cast<std::uint8_t>(context.BitCountLow >> (24 - 8 * i));
    }
    Compress(context);
    TSHA1Digest digest;
    for (int i = 0; i < 20; ++i) {
        // Byte i comes from word i / 4, most significant byte first: byte 5 is ChainWords[1]
        // shifted right by 16.
        digest[i] = static_cast<std::uint8_t>(context.ChainWords[i / 4] >> (24 - 8 * (i % 4)));
    }
    std::memset(&context, 0, sizeof context);
    return digest;
}

}  // namespace model

// One message with its expected digest in lower-case hex; the line number is kept so that a
// failure can point into the vector file.
struct MessageVector {
    int line;
    Bytes message;
    std::string digest;
};

struct MonteCheckpoint {
    int line, index;
    std::string digest;
};

struct Sha1Vectors {
    std::vector<MessageVector> messages;  // plain and REPEAT lines
    Bytes monteSeed;
    std::vector<MonteCheckpoint> monte;
};

// The file's header describes the line formats.
const Sha1Vectors& LoadVectors() {
    // The lambda runs on the first call only, and later callers get the same parsed object, so a
    // malformed line is reported in whichever test loads the vectors first.
    static const Sha1Vectors vectors = [] {
        Sha1Vectors v;
        for (const TVectorLine& line : ReadVectorFile("sha1.txt")) {
            const std::vector<std::string>& f = line.Fields;
            // The first field decides how many are expected: 2 for the seed, 4 for a repeated
            // unit, 3 for a checkpoint or a plain message. Checking this first keeps the indexing
            // below in range.
            const std::size_t fields = f[0] == "MONTE_SEED" ? 2 : f[0] == "REPEAT" ? 4 : 3;
            if (f.size() != fields) {
                // This failure does not end the parse: the bad line is skipped and the rest still
                // load. A fatal assertion could not be used here because the lambda returns a
                // value.
                ADD_FAILURE() << "line " << line.Number << " has " << f.size() << " fields";
                continue;
            }
            if (f[0] == "REPEAT") {
                const std::size_t bits = std::stoul(f[1]);
                const Bytes unit = FromHex(f[2]);
                Bytes message;
                while (message.size() < bits / 8) {
                    // The current size is the index of the next byte, so the unit repeats
                    // cyclically and may be cut short at the end. With a 3-byte unit, byte 4 is
                    // unit[1].
                    message.push_back(unit[message.size() % unit.size()]);
                }
                v.messages.push_back({line.Number, std::move(message), f[3]});
            } else if (f[0] == "MONTE_SEED") {
                v.monteSeed = FromHex(f[1]);
            } else if (f[0] == "MONTE") {
                v.monte.push_back({line.Number, std::stoi(f[1]), f[2]});
            } else {
                const std::size_t bits = std::stoul(f[0]);
                // A bit length that is not a multiple of 8 is reported, yet the message is still
                // stored with the length rounded down.
                EXPECT_EQ(bits % 8, 0u) << "line " << line.Number << ": not whole bytes";
                Bytes message = FromHex(f[1]);
                message.resize(bits / 8);  // LENBITS 0 turns the placeholder "00" into nothing
                v.messages.push_back({line.Number, std::move(message), f[2]});
            }
        }
        return v;
    }();
    return vectors;
}

const char* EngineName(TSHA1Engine engine) {
    switch (engine) {
        case TSHA1Engine::Portable:
            return "Portable";
        case TSHA1Engine::ShaExtensions:
            return "ShaExtensions";
    }
    // Reached only for a value outside the listed enumerators.
    return "Unknown";
}

TEST(SHA1EngineChoiceTest, FastestAvailableEngineIsTheDefault) {
    EXPECT_TRUE(SHA1EngineAvailable(TSHA1Engine::Portable));
    const TSHA1Engine expected = SHA1EngineAvailable(TSHA1Engine::ShaExtensions)
                                     ? TSHA1Engine::ShaExtensions
                                     : TSHA1Engine::Portable;
    // This holds whatever order the tests run in, because the fixture restores the engine it
    // found.
    EXPECT_EQ(SHA1CurrentEngine(), expected) << "current " << EngineName(SHA1CurrentEngine());
}

// Every test of this fixture runs once per engine, with that engine selected.
class SHA1EngineTest : public testing::TestWithParam<TSHA1Engine> {
  protected:
    void SetUp() override {
        // The check comes before the selection, so an engine the processor lacks is skipped and
        // not selected.
        if (!SHA1EngineAvailable(GetParam())) {
            GTEST_SKIP() << EngineName(GetParam()) << " is not supported by this processor";
        }
        SHA1SetEngine(GetParam());
        ASSERT_EQ(SHA1CurrentEngine(), GetParam());
    }
    // GoogleTest calls this after a skipped SetUp as well; setting the earlier engine again is
    // then harmless.
    void TearDown() override { SHA1SetEngine(previous_); }

    // The seed is fixed and each test gets a new fixture object, so both engines see the same
    // sequence and a failure can be repeated.
    std::mt19937 random_{0x5A1};

  private:
    // Initialised when the fixture is constructed, before SetUp changes the selection.
    TSHA1Engine previous_ = SHA1CurrentEngine();
};

INSTANTIATE_TEST_SUITE_P(Engines, SHA1EngineTest,
                         testing::Values(TSHA1Engine::Portable, TSHA1Engine::ShaExtensions),
                         [](const testing::TestParamInfo<TSHA1Engine>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the strings from EngineName must keep to them.
                             return std::string(EngineName(info.param));
                         });

TEST_P(SHA1EngineTest, PublishedVectors) {
    const Sha1Vectors& vectors = LoadVectors();
    ASSERT_FALSE(vectors.messages.empty());
    for (const MessageVector& v : vectors.messages) {
        EXPECT_EQ(ToHex(Sha1(v.message)), v.digest)
            << "line " << v.line << ", " << v.message.size() << " bytes";
    }
}

// SHAVS Monte Carlo: each digest is that of the three before it, 1000 times per checkpoint.
TEST_P(SHA1EngineTest, MonteCarloCheckpoints) {
    const Sha1Vectors& vectors = LoadVectors();
    ASSERT_EQ(vectors.monteSeed.size(), 20u);
    ASSERT_FALSE(vectors.monte.empty());
    Bytes seed = vectors.monteSeed;
    for (std::size_t j = 0; j < vectors.monte.size(); ++j) {
        // Each checkpoint starts from the digest of the one before, so the lines must be numbered
        // from 0 without gaps or reordering.
        ASSERT_EQ(vectors.monte[j].index, static_cast<int>(j)) << "line " << vectors.monte[j].line;
        Bytes window;  // MD(i-3) || MD(i-2) || MD(i-1)
        window.insert(window.end(), seed.begin(), seed.end());
        window.insert(window.end(), seed.begin(), seed.end());
        window.insert(window.end(), seed.begin(), seed.end());
        TSHA1Digest md{};
        for (int i = 3; i <= 1002; ++i) {
            md = Sha1(window);
            // Dropping the oldest 20 bytes and appending the new digest keeps the window at 60
            // bytes.
            window.erase(window.begin(), window.begin() + 20);
            window.insert(window.end(), md.begin(), md.end());
        }
        ASSERT_EQ(ToHex(md), vectors.monte[j].digest) << "line " << vectors.monte[j].line;
        // Carries the last digest into the next round. A wrong one would spoil every later
        // checkpoint, which is why the comparison above is fatal.
        seed.assign(md.begin(), md.end());
    }
}

// Where the end byte and the 8-byte length fall relative to the block boundary.
TEST_P(SHA1EngineTest, PaddingBoundaries) {
    // 55 bytes plus the end byte and the length fill one block exactly, while 56 need a second.
    // 119 and 120 repeat this one block later, and the other lengths sit on or beside block edges.
    for (const std::size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128}) {
        const Bytes message = RandomBytes(random_, length);
        EXPECT_EQ(ToHex(Sha1(message)), ToHex(OpenSslSha1(message))) << length << " bytes";
    }

    // The empty message, with no update and with updates of 0 bytes only.
    TSHA1Context context;
    SHA1Init(context);
    SHA1Update(context, nullptr, 0);
    SHA1Update(context, nullptr, 0);
    TSHA1Digest digest;
    SHA1Final(context, digest);
    EXPECT_EQ(ToHex(digest), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_P(SHA1EngineTest, SplitsDoNotChangeTheDigest) {
    // The length is 25576 bytes: three stretches of 8192 and a tail of 1000 that does not end on a
    // block edge.
    const Bytes message = RandomBytes(random_, 3 * 8192 + 1000);
    const std::string expected = ToHex(OpenSslSha1(message));
    ASSERT_EQ(ToHex(Sha1(message)), expected) << "single update";

    struct Plan {
        const char* name;
        std::vector<std::size_t> pieces;
    };
    std::vector<Plan> plans = {
        {"single bytes", std::vector<std::size_t>(message.size(), 1)},
        {"blocks of 64", std::vector<std::size_t>(message.size() / 64, 64)},
        {"pieces of 128", std::vector<std::size_t>(message.size() / 128, 128)},
        {"pieces of 8192", {8192, 8192, 8192}},
        {"8192 then 16384", {8192, 16384}},
        {"one byte off the block edges", {63, 65, 127, 1, 8191, 64}},
        {"0-byte pieces in between", {0, 5, 0, 0, 59, 0, 64, 0, 8192, 0, 1}},
    };
    Plan random{"random pieces up to 300", {}};
    // Pieces run from 0 to 300 bytes, and the last may overshoot the message; Sha1InPieces clamps
    // it.
    for (std::size_t total = 0; total < message.size();) {
        random.pieces.push_back(random_() % 301);
        total += random.pieces.back();
    }
    plans.push_back(random);

    for (const Plan& plan : plans) {
        EXPECT_EQ(ToHex(Sha1InPieces(message, plan.pieces)), expected) << plan.name;
    }
}

// After every call the context holds exactly what the byte-at-a-time description gives, for
// starting counts that make the low word carry and the whole count wrap.
TEST_P(SHA1EngineTest, ContextMatchesByteAtATimeModelAfterEveryCall) {
    struct Start {
        std::uint32_t high, low;
    };
    // Setting the count directly reaches the carries without feeding hundreds of megabytes. From
    // 0xFFFFFF00, 32 bytes make the low word wrap; from the fourth pair, 512 bytes wrap the whole
    // 64-bit count to zero. BlockFill stays 0, so the block position must not be derived from the
    // count.
    const Start starts[] = {
        {0, 0}, {0, 0xFFFFFF00u}, {0, 0xFFFFFFF8u}, {0xFFFFFFFFu, 0xFFFFF000u}, {7, 0x7FFFFFFFu}};
    const std::int32_t sizes[] = {0, 1, 2, 7, 55, 56, 63, 64, 65, 128, 200, 1000, 8192};
    for (const Start start : starts) {
        for (int run = 0; run < 12; ++run) {
            SCOPED_TRACE(testing::Message()
                         << "start count " << start.high << ":" << start.low << ", run " << run);
            TSHA1Context real, expected;
            // Garbage in the record before SHA1Init exposes a field that it leaves unset.
            std::memset(&real, 0xA7, sizeof real);
            SHA1Init(real);
            model::Init(expected);
            ASSERT_TRUE(SameContext(real, expected)) << "after SHA1Init";
            real.BitCountHigh = expected.BitCountHigh = start.high;
            real.BitCountLow = expected.BitCountLow = start.low;

            const int calls = 1 + static_cast<int>(random_() % 40);
            for (int call = 0; call < calls; ++call) {
                // Even runs draw sizes around the padding and block edges, odd runs any size from
                // 0 to 299.
                const std::int32_t size = run % 2 == 0 ? sizes[random_() % std::size(sizes)]
                                                       : static_cast<std::int32_t>(random_() % 300);
                const Bytes piece = RandomBytes(random_, static_cast<std::size_t>(size));
                const std::uint8_t* data = size == 0 ? nullptr : piece.data();
                SHA1Update(real, data, size);
                model::Update(expected, data, size);
                ASSERT_TRUE(SameContext(real, expected))
                    << "after call " << call << " of " << size << " bytes";
            }
            TSHA1Digest digest;
            SHA1Final(real, digest);
            EXPECT_EQ(ToHex(digest), ToHex(model::Final(expected)));
            EXPECT_TRUE(AllZero(&real, sizeof real)) << "context after SHA1Final";
        }
    }
}

TEST_P(SHA1EngineTest, RandomMessagesMatchOpenSSL) {
    for (int trial = 0; trial < 300; ++trial) {
        const Bytes message = RandomBytes(random_, random_() % 5000);
        std::vector<std::size_t> pieces;
        // An empty message gives no pieces at all, leaving only the closing 0-byte update in
        // Sha1InPieces.
        for (std::size_t total = 0; total < message.size();) {
            pieces.push_back(random_() % 700);
            total += pieces.back();
        }
        ASSERT_EQ(ToHex(Sha1InPieces(message, pieces)), ToHex(OpenSslSha1(message)))
            << message.size() << " bytes";
    }
}

// 2^28 bytes make 2^31 bits, 2^29 bytes make 2^32 bits and carry into BitCountHigh.
TEST(SHA1CountTest, ExactAtTwoToThe28And29Bytes) {
    constexpr std::size_t Chunk = std::size_t{1} << 20;
    std::mt19937 random(29);
    const Bytes chunk = RandomBytes(random, Chunk);

    TOpenSslSha1 reference;
    TSHA1Context context;
    SHA1Init(context);

    struct Checkpoint {
        std::size_t bytes;
        std::uint32_t high, low;
    };
    const Checkpoint checkpoints[] = {{std::size_t{1} << 28, 0, 0x80000000u},
                                      {std::size_t{1} << 29, 1, 0}};
    std::size_t fed = 0;
    for (const Checkpoint& checkpoint : checkpoints) {
        // The count of bytes fed carries over between checkpoints, so the second adds only the 256
        // chunks that follow the first 256.
        for (; fed < checkpoint.bytes; fed += Chunk) {
            SHA1Update(context, chunk.data(), static_cast<std::int32_t>(Chunk));
            reference.Update(chunk.data(), Chunk);
        }
        EXPECT_EQ(context.BitCountHigh, checkpoint.high) << fed << " bytes";
        EXPECT_EQ(context.BitCountLow, checkpoint.low) << fed << " bytes";

        // Finalising pads and clears the context, so it is done on a copy and the original goes on
        // to the next checkpoint.
        TSHA1Context copy = context;
        TSHA1Digest digest;
        SHA1Final(copy, digest);
        EXPECT_EQ(ToHex(digest), ToHex(reference.Digest())) << fed << " bytes";
    }
}

// Finalises a context whose lifetime ends right after, the case in which a plain store of zeros
// may be dropped as dead. The storage belongs to the caller, which reads it afterwards.
[[gnu::noinline]] void HashAndFinaliseInStorage(unsigned char* storage, const Bytes& message,
                                                TSHA1Digest& digest) {
    // The storage must be large enough and aligned for the context. Keeping this function out of
    // line separates the wipe from the caller's later read, which could otherwise keep the zero
    // stores alive and hide a dropped one.
    auto* context = new (storage) TSHA1Context;
    SHA1Init(*context);
    SHA1Update(*context, message.data(), static_cast<std::int32_t>(message.size()));
    SHA1Final(*context, digest);
    context->~TSHA1Context();
}

TEST(SHA1WipeTest, ContextIsZeroAfterFinalEvenWhenItDiesRightAfter) {
    std::mt19937 random(7);
    for (const std::size_t length : {0, 3, 60, 64, 100}) {
        alignas(TSHA1Context) unsigned char storage[sizeof(TSHA1Context)];
        // With a non-zero fill beforehand, zeros found afterwards must have been written during
        // the call.
        std::memset(storage, 0xEE, sizeof storage);
        const Bytes message = RandomBytes(random, length);
        TSHA1Digest digest;
        HashAndFinaliseInStorage(storage, message, digest);
        EXPECT_EQ(ToHex(digest), ToHex(OpenSslSha1(message)));
        EXPECT_TRUE(AllZero(storage, sizeof storage)) << length << " bytes";
    }
}

}  // namespace
