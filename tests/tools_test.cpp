#include "tools.h"
#include "processor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>

namespace {

// Rotation by moving each bit on its own: bit i of the word ends up at bit (i + n) mod 32.
std::uint32_t BitwiseLeftRotation(std::uint32_t word, unsigned count) {
    std::uint32_t result = 0;
    for (unsigned i = 0; i < 32; ++i) {
        if (word >> i & 1u) {
            result |= 1u << ((i + count) % 32);
        }
    }
    return result;
}

TEST(RotationTest, EdgeCases) {
    struct Case {
        std::uint32_t word;
        std::uint8_t count;
        std::uint32_t left, right;
    };
    const Case cases[] = {
        {1u, 31, 0x80000000u, 2u},
        {0x80000000u, 1, 1u, 0x40000000u},
        {1u, 1, 2u, 0x80000000u},
        // Counts that are multiples of 32 leave the word as it is.
        {0x12345678u, 0, 0x12345678u, 0x12345678u},
        {0x12345678u, 32, 0x12345678u, 0x12345678u},
        {0x12345678u, 64, 0x12345678u, 0x12345678u},
        {0x12345678u, 224, 0x12345678u, 0x12345678u},
        // 33 acts as 1, 255 as 31.
        {0x12345678u, 33, 0x2468ACF0u, 0x091A2B3Cu},
        {0x12345678u, 255, 0x091A2B3Cu, 0x2468ACF0u},
        {0x80000001u, 4, 0x00000018u, 0x18000000u},
        {0xFFFFFFFFu, 13, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0u, 7, 0u, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "word 0x" << c.word << std::dec << " count " << int{c.count});
        EXPECT_EQ(LRot32(c.word, c.count), c.left);
        EXPECT_EQ(RRot32(c.word, c.count), c.right);
    }
}

TEST(RotationTest, EveryCountMatchesBitwiseRotationAndTheInverseDirection) {
    std::mt19937 random(20240501);
    std::array<std::uint32_t, 40> words{0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0xDEADBEEFu};
    for (std::size_t i = 5; i < words.size(); ++i) {
        words[i] = random();
    }
    for (const std::uint32_t word : words) {
        for (unsigned n = 0; n < 256; ++n) {
            const auto count = static_cast<std::uint8_t>(n);
            const auto inverse = static_cast<std::uint8_t>((32 - n % 32) % 32);
            ASSERT_EQ(LRot32(word, count), BitwiseLeftRotation(word, n % 32))
                << "word " << word << " count " << n;
            ASSERT_EQ(RRot32(word, count), LRot32(word, inverse))
                << "word " << word << " count " << n;
            ASSERT_EQ(RRot32(LRot32(word, count), count), word)
                << "word " << word << " count " << n;
        }
    }
}

class XorBlockTest : public testing::Test {
  protected:
    static constexpr std::uint8_t Untouched = 0xC3;

    XorBlockTest() {
        for (int i = 0; i < 32; ++i) {
            a[i] = static_cast<std::uint8_t>(17 * i + 5);
            b[i] = static_cast<std::uint8_t>(0xA5 ^ (31 * i));
        }
        out.fill(Untouched);
    }

    std::array<std::uint8_t, 32> a{}, b{}, out{};
};

TEST_F(XorBlockTest, WritesExactlyCountBytes) {
    for (const std::int32_t count : {1, 15, 16, 17, 31}) {
        out.fill(Untouched);
        XorBlock(a.data(), b.data(), out.data(), count);
        for (int i = 0; i < 32; ++i) {
            const std::uint8_t expected = i < count ? a[i] ^ b[i] : Untouched;
            ASSERT_EQ(out[i], expected) << "count " << count << " byte " << i;
        }
    }
}

TEST_F(XorBlockTest, ZeroOrNegativeCountWritesNothing) {
    const auto inputA = a, inputB = b;
    decltype(out) untouched;
    untouched.fill(Untouched);
    for (const std::int32_t count : {0, -1, -16, INT32_MIN}) {
        XorBlock(a.data(), b.data(), out.data(), count);
        EXPECT_EQ(out, untouched) << "count " << count;
        EXPECT_EQ(a, inputA);
        EXPECT_EQ(b, inputB);
    }
}

TEST_F(XorBlockTest, OutputMayBeEitherInput) {
    std::array<std::uint8_t, 32> expected{};
    for (int i = 0; i < 32; ++i) {
        expected[i] = a[i] ^ b[i];
    }

    auto first = a;
    XorBlock(first.data(), b.data(), first.data(), 16);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(first[i], i < 16 ? expected[i] : a[i]) << "output = first input, byte " << i;
    }

    auto second = b;
    XorBlock(a.data(), second.data(), second.data(), 32);
    EXPECT_EQ(second, expected) << "output = second input";
}

TEST_F(XorBlockTest, BothInputsTheSameBlockGiveZeros) {
    XorBlock(a.data(), a.data(), out.data(), 32);
    EXPECT_EQ(out, decltype(out){});

    // All three the same block: the block becomes zero in place.
    XorBlock(b.data(), b.data(), b.data(), 32);
    EXPECT_EQ(b, decltype(b){});
}

// A record in the caller's storage whose lifetime ends right after the wipe. Its destructor is
// not trivial, so the compiler treats the end of that lifetime as the end of the bytes: once it
// sees a plain memset there (inlined, or through link-time optimisation) it drops it as stores
// that nobody reads; g++ -O2 -flto does.
struct TSecret {
    std::uint8_t Bytes[48];
    ~TSecret() {}
};

[[gnu::noinline]] void FillAndWipe(unsigned char* storage) {
    auto* secret = new (storage) TSecret;
    for (std::size_t i = 0; i < sizeof secret->Bytes; ++i) {
        secret->Bytes[i] = static_cast<std::uint8_t>(0x80 | i);
    }
    SecureZero(secret, sizeof *secret);
    secret->~TSecret();
}

TEST(SecureZeroTest, WipeIsKeptWhenTheRecordDiesRightAfter) {
    alignas(TSecret) unsigned char storage[sizeof(TSecret) + 16];
    std::memset(storage, 0x5C, sizeof storage);
    FillAndWipe(storage);
    for (std::size_t i = 0; i < sizeof storage; ++i) {
        ASSERT_EQ(storage[i], i < sizeof(TSecret) ? 0 : 0x5C) << "byte " << i;
    }
}

TEST(SecureZeroTest, ZeroesExactlyTheRange) {
    constexpr std::uint8_t Kept = 0xA7;
    const struct { std::size_t from, count; } cases[] = {{0, 32}, {5, 17}, {31, 1}, {20, 0}};
    for (const auto& c : cases) {
        std::array<std::uint8_t, 32> bytes;
        bytes.fill(Kept);
        SecureZero(bytes.data() + c.from, c.count);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const bool wiped = i >= c.from && i < c.from + c.count;
            ASSERT_EQ(bytes[i], wiped ? 0 : Kept)
                << "bytes " << c.from << " .. " << c.from + c.count << ", byte " << i;
        }
    }
}

// The kernel's own reading of CPUID, as Linux shows it, against ours: a wrong leaf, register or
// bit shows up as a feature that disagrees on some machine.
TEST(ProcessorTest, FeaturesAgreeWithTheKernelsCpuFlags) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::set<std::string> flags;
    for (std::string line; flags.empty() && std::getline(cpuinfo, line);) {
        if (line.rfind("flags", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            for (std::string flag; words >> flag;) {
                flags.insert(flag);
            }
        }
    }
    if (flags.empty()) {
        GTEST_SKIP() << "no CPU flags in /proc/cpuinfo";
    }
    const struct {
        TProcessorFeature feature;
        const char* flag;
    } features[] = {
        {TProcessorFeature::SSSE3, "ssse3"}, {TProcessorFeature::SSE41, "sse4_1"},
        {TProcessorFeature::BMI1, "bmi1"},   {TProcessorFeature::BMI2, "bmi2"},
        {TProcessorFeature::SHA, "sha_ni"},
    };
    for (const auto& f : features) {
        EXPECT_EQ(ProcessorHas(f.feature), flags.count(f.flag) == 1) << f.flag;
    }
}

}  // namespace
