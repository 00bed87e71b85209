#include "tools.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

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

}  // namespace
