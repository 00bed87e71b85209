#include "cryptpool.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: tlhelp32.h builds on it.
#include <tlhelp32.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::int64_t BlockSize = sizeof(TTwofishBlock);
constexpr unsigned MaxTestThreads = 8;

std::mt19937& Random() {
    static std::mt19937 generator(20261222);
    return generator;
}

// Bytes from the file's one seeded stream.
TBytes Draw(std::size_t count) {
    return RandomBytes(Random(), count);
}

TTwofishBlock RandomBlock() {
    const TBytes bytes = Draw(BlockSize);
    TTwofishBlock block{};
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

std::int64_t RandomCount(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(Random());
}

// A context keyed with a random 20-byte key, the length the commands key with.
struct TKeyedContext {
    TKeyedContext() {
        const TBytes key = Draw(20);
        TwofishInit(Context, key.data(), static_cast<std::int32_t>(key.size()));
    }
    ~TKeyedContext() { TwofishBurn(Context); }
    TTwofishContext Context;
};

// What the single-thread routine makes of data with the given chain, and the chain after it.
struct TSingleThreadResult {
    TBytes Data;
    TTwofishBlock Chain;
};

TSingleThreadResult DecryptSingleThread(const TTwofishContext& context, const TTwofishBlock& chain,
                                        TBytes data) {
    TTwofishContext copy = context;
    copy.Chain = chain;
    TwofishDecryptCBCBlocks(copy, data.data(), static_cast<std::int32_t>(data.size() / BlockSize));
    TSingleThreadResult result{std::move(data), copy.Chain};
    TwofishBurn(copy);
    return result;
}

// Block counts of a batch: none, one, and the counts around a range's minimum and around the
// layout's 8192-byte chunk, most of which do not split evenly between the threads; then random
// ones, drawn once for every thread count.
std::vector<std::int64_t> BatchBlockCounts() {
    std::vector<std::int64_t> counts = {0,   1,   2,   3,   17,  63,   64,   65,   127,
                                        128, 129, 511, 512, 513, 1021, 4099, 65537};
    for (int i = 0; i < 8; ++i) {
        counts.push_back(RandomCount(1, 40000));
    }
    return counts;
}

std::vector<std::int64_t>& BlockCounts() {
    static std::vector<std::int64_t> counts = BatchBlockCounts();
    return counts;
}

// The threads of this process, as the system lists them.
std::ptrdiff_t ProcessThreads() {
#ifdef _WIN32
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
    std::ptrdiff_t threads = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        threads += entry.th32OwnerProcessID == GetCurrentProcessId();
    }
    CloseHandle(snapshot);
    return threads;
#else
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
#endif
}

class CryptPoolThreads : public testing::TestWithParam<unsigned> {};

// Every batch through one pool gives the single-thread bytes and chain, so this also checks that
// a pool keeps working batch after batch with ranges of changing sizes.
TEST_P(CryptPoolThreads, BatchGivesTheSingleThreadBytesAndChain) {
    const TKeyedContext key;
    TCryptPool pool(GetParam());
    EXPECT_EQ(pool.Threads(), GetParam());
    for (const std::int64_t blockCount : BlockCounts()) {
        SCOPED_TRACE(testing::Message() << blockCount << " blocks");
        const TBytes ciphertext = Draw(static_cast<std::size_t>(blockCount * BlockSize));
        const TTwofishBlock before = RandomBlock();
        const TSingleThreadResult expected = DecryptSingleThread(key.Context, before, ciphertext);

        TBytes data = ciphertext;
        TTwofishBlock chain = before;
        pool.DecryptCBC(key.Context, chain, data.data(), blockCount);
        EXPECT_TRUE(SameBytes(data, expected.Data));
        EXPECT_EQ(chain, expected.Chain);
    }
}

// A file decrypted batch by batch, each batch taking the chain the last one left: the same bytes
// as the whole in one single-thread call, whether each batch is waited for or the next ones are
// handed out before it is finished. A batch handed out gives its chain at once.
TEST_P(CryptPoolThreads, ConsecutiveBatchesCarryTheChain) {
    const TKeyedContext key;
    const std::int64_t totalBlocks = 30011;
    const TBytes ciphertext = Draw(totalBlocks * BlockSize);
    const TTwofishBlock iv = RandomBlock();
    const TSingleThreadResult expected = DecryptSingleThread(key.Context, iv, ciphertext);

    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "handed out ahead" : "one at a time");
        TCryptPool pool(GetParam());
        TBytes data = ciphertext;
        TTwofishBlock chain = iv;
        for (std::int64_t at = 0; at < totalBlocks;) {
            const std::int64_t count = std::min(totalBlocks - at, RandomCount(0, 3000));
            if (!ahead) {
                pool.DecryptCBC(key.Context, chain, data.data() + at * BlockSize, count);
            } else {
                if (pool.BatchesOut() == TCryptPool::MaxBatchesOut) {
                    pool.FinishOldest();
                }
                pool.StartDecryptCBC(key.Context, chain, data.data() + at * BlockSize, count);
                TTwofishBlock last = iv;
                if (at + count > 0) {
                    std::memcpy(last.data(), ciphertext.data() + (at + count - 1) * BlockSize,
                                BlockSize);
                }
                EXPECT_EQ(chain, last);
            }
            at += count;
        }
        while (pool.BatchesOut() > 0) {
            pool.FinishOldest();
        }
        EXPECT_TRUE(SameBytes(data, expected.Data));
        EXPECT_EQ(chain, expected.Chain);
    }
}

// One batch more than MaxBatchesOut is refused with its data and chain untouched; a pool that goes
// with batches out decrypts them first.
TEST_P(CryptPoolThreads, BatchesOutAreBoundedAndDoneByThePoolsEnd) {
    const TKeyedContext key;
    constexpr std::int64_t Batches = TCryptPool::MaxBatchesOut + 1;
    constexpr std::int64_t BatchBlocks = 5000;
    const TBytes ciphertext = Draw(Batches * BatchBlocks * BlockSize);
    const TTwofishBlock iv = RandomBlock();
    TBytes data = ciphertext;
    TTwofishBlock chain = iv;
    auto pool = std::make_unique<TCryptPool>(GetParam());
    for (std::int64_t batch = 0; batch + 1 < Batches; ++batch) {
        pool->StartDecryptCBC(key.Context, chain, data.data() + batch * BatchBlocks * BlockSize,
                              BatchBlocks);
    }
    const TTwofishBlock chainBefore = chain;
    std::uint8_t* const extra = data.data() + (Batches - 1) * BatchBlocks * BlockSize;
    EXPECT_THROW(pool->StartDecryptCBC(key.Context, chain, extra, BatchBlocks), std::logic_error);
    EXPECT_EQ(chain, chainBefore);
    pool.reset();

    const std::size_t handedOut = (Batches - 1) * BatchBlocks * BlockSize;
    const TSingleThreadResult expected = DecryptSingleThread(
        key.Context, iv, TBytes(ciphertext.begin(), ciphertext.begin() + handedOut));
    EXPECT_TRUE(std::equal(expected.Data.begin(), expected.Data.end(), data.begin()));
    EXPECT_TRUE(std::equal(data.begin() + handedOut, data.end(), ciphertext.begin() + handedOut));
}

// A pool of n threads runs n - 1 workers beside the caller, started with the pool and kept
// from batch to batch.
TEST_P(CryptPoolThreads, RunsOneWorkerPerThreadBeyondTheCaller) {
    const TKeyedContext key;
    // The threads at work: those kept idle for later bodies, an earlier pool's among them, do
    // not count.
    const auto working = [] {
        return ProcessThreads() - static_cast<std::ptrdiff_t>(TThreads::IdleThreads());
    };
    const std::ptrdiff_t before = working();
    TCryptPool pool(GetParam());
    const std::ptrdiff_t workers = static_cast<std::ptrdiff_t>(GetParam()) - 1;
    EXPECT_EQ(working(), before + workers);
    TBytes data = Draw(4096 * BlockSize);
    TTwofishBlock chain{};
    for (int batch = 0; batch < 3; ++batch) {
        pool.DecryptCBC(key.Context, chain, data.data(), 4096);
    }
    EXPECT_EQ(working(), before + workers);
}

// The pool is destroyed right after its construction, after batches, and while an exception
// unwinds past it. Each pool lives on the heap, so a worker that outlived its pool would touch
// freed memory, which the address sanitizer reports.
TEST_P(CryptPoolThreads, ShutsDownAtAnyPointOfItsLife) {
    const TKeyedContext key;
    for (int round = 0; round < 20; ++round) {
        auto pool = std::make_unique<TCryptPool>(GetParam());
        pool.reset();
    }

    for (int batches = 1; batches <= 3; ++batches) {
        auto pool = std::make_unique<TCryptPool>(GetParam());
        const TBytes ciphertext = Draw(1000 * BlockSize);
        const TTwofishBlock iv = RandomBlock();
        TBytes data = ciphertext;
        TTwofishBlock chain = iv;
        for (int batch = 0; batch < batches; ++batch) {
            pool->DecryptCBC(key.Context, chain, data.data() + batch * 100 * BlockSize, 100);
        }
        pool.reset();
        const TSingleThreadResult expected = DecryptSingleThread(
            key.Context, iv,
            TBytes(ciphertext.begin(), ciphertext.begin() + batches * 100 * BlockSize));
        EXPECT_TRUE(std::equal(expected.Data.begin(), expected.Data.end(), data.begin()));
        EXPECT_EQ(chain, expected.Chain);
    }

    struct TStop {};
    TBytes data = Draw(1000 * BlockSize);
    EXPECT_THROW(
        {
            const auto pool = std::make_unique<TCryptPool>(GetParam());
            TTwofishBlock chain{};
            pool->DecryptCBC(key.Context, chain, data.data(), 1000);
            throw TStop{};
        },
        TStop);
}

INSTANTIATE_TEST_SUITE_P(OneToEight, CryptPoolThreads, testing::Range(1u, MaxTestThreads + 1),
                         [](const testing::TestParamInfo<unsigned>& info) {
                             return std::to_string(info.param) + "Threads";
                         });

}  // namespace
