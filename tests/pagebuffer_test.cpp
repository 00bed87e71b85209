// The buffers file bytes go through: on a page, whatever their size, and a small one freed holds
// none of its bytes when it comes back for the next buffer of its size.

#include "pagebuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define QUARVEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARVEL_TEST_ASAN 1
#endif
#endif

TEST(PageBufferTest, EverySizeStartsOnAPageAndTakesItsBytes) {
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096}, std::size_t{65536} + 3,
                                    SmallPagesBytes, SmallPagesBytes + 1, std::size_t{4} << 20}) {
        auto* pages = static_cast<std::uint8_t*>(AllocatePages(bytes));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pages) % 4096, 0u) << bytes;
        // Every byte is ours to write, and reads back.
        std::memset(pages, 0xA5, bytes);
        EXPECT_TRUE(std::all_of(pages, pages + bytes, [](std::uint8_t b) { return b == 0xA5; }));
        FreePages(pages, bytes);
    }
}

TEST(PageBufferTest, ASmallBufferFreedIsWipedAndKeptForTheNextOfItsSize) {
    // 0xFF and a pattern, which a buffer left as it was, or wiped only in part, would still show.
    for (const std::uint8_t fill : {std::uint8_t{0xFF}, std::uint8_t{0x5A}}) {
        constexpr std::size_t Bytes = 12288;
        auto* first = static_cast<std::uint8_t*>(AllocatePages(Bytes));
        for (std::size_t i = 0; i < Bytes; ++i) {
            first[i] = static_cast<std::uint8_t>(fill ^ (i % 251));
        }
        FreePages(first, Bytes);
        auto* next = static_cast<std::uint8_t*>(AllocatePages(Bytes));
#ifndef QUARVEL_TEST_ASAN
        // Under AddressSanitizer the freed one is the allocator's again, so that a use after the
        // free is caught.
        EXPECT_EQ(next, first);
#endif
        if (next == first) {
            EXPECT_TRUE(std::all_of(next, next + Bytes, [](std::uint8_t b) { return b == 0; }));
        }
        FreePages(next, Bytes);
    }
}

TEST(PageBufferTest, AVectorOfPagesResizesAndCopiesAsAnyVector) {
    TPageBytes bytes(5000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    bytes.resize(SmallPagesBytes + 100);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % 4096, 0u);
    for (std::size_t i = 0; i < 5000; ++i) {
        ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i)) << i;
    }
    const TPageBytes copy = bytes;
    EXPECT_TRUE(copy == bytes);
}

}  // namespace
