#include "base64.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The bytes that hex spells, as a byte string.
std::string BytesFromHex(std::string_view hex) {
    const TBytes bytes = FromHex(hex);
    return std::string(bytes.begin(), bytes.end());
}

std::string OpenSSLBase64(const std::string& bytes) {
    std::vector<unsigned char> text(4 * ((bytes.size() + 2) / 3) + 1);
    const int length =
        EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(text.data()),
                       static_cast<std::size_t>(length));
}

// Lines "INPUTHEX<TAB>BASE64"; "#" starts a comment line.
TEST(Base64Test, PublishedVectors) {
    bool sawEmptyInput = false, sawAnyVector = false;
    for (const TVectorLine& line : ReadVectorFile("base64.txt")) {
        ASSERT_EQ(line.Fields.size(), 2u) << "line " << line.Number;
        const std::string input = BytesFromHex(line.Fields[0]);
        sawEmptyInput = sawEmptyInput || input.empty();
        sawAnyVector = true;
        EXPECT_EQ(Base64Encode(input), line.Fields[1]) << "line " << line.Number;
    }
    EXPECT_TRUE(sawAnyVector);
    EXPECT_TRUE(sawEmptyInput) << "the empty-input line was not read";
}

TEST(Base64Test, LengthAndPaddingFollowTheLastGroup) {
    for (std::size_t n = 0; n <= 300; ++n) {
        const std::string text = Base64Encode(std::string(n, '\x5A'));
        ASSERT_EQ(text.size(), 4 * ((n + 2) / 3)) << "n " << n;
        const std::size_t pads = text.size() - text.find_last_not_of('=') - 1;
        ASSERT_EQ(pads, n == 0 ? 0 : (3 - n % 3) % 3) << "n " << n;
        ASSERT_EQ(text.find_first_of("=\r\n"), n % 3 == 0 ? std::string::npos : text.size() - pads)
            << "n " << n;
    }
}

TEST(Base64Test, ZeroBytesAreEncodedLikeAnyOther) {
    using namespace std::string_literals;
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("\0"s), "AA==");
    EXPECT_EQ(Base64Encode("\0\0"s), "AAA=");
    EXPECT_EQ(Base64Encode("\0\0\0"s), "AAAA");
    EXPECT_EQ(Base64Encode("\0\0\0\0\0\0\0"s), "AAAAAAAAAA==");
    EXPECT_EQ(Base64Encode("a\0b"s), "YQBi");
    EXPECT_EQ(Base64Encode("\xff\0\xff\0"s), "/wD/AA==");
}

TEST(Base64Test, ShaDigestGivesTwentyEightCharacters) {
    // SHA-1 of "abc".
    const std::string digest = BytesFromHex("a9993e364706816aba3e25717850c26c9cd0d89d");
    const std::string text = Base64Encode(digest);
    EXPECT_EQ(text, "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    EXPECT_EQ(Base64Encode(std::string(20, '\xff')), "//////////////////////////8=");
}

TEST(Base64Test, MatchesOpenSSLOnRandomInputs) {
    std::mt19937 random(4648);
    const std::size_t lengths[] = {1,  2,  3,  4,  5,   6,    7,    47,   48,
                                   49, 57, 64, 76, 255, 1000, 4096, 65537};
    for (const std::size_t length : lengths) {
        for (int trial = 0; trial < 20; ++trial) {
            const TBytes drawn = RandomBytes(random, length);
            const std::string bytes(drawn.begin(), drawn.end());
            ASSERT_EQ(Base64Encode(bytes), OpenSSLBase64(bytes)) << "length " << length;
        }
    }
}

}  // namespace
