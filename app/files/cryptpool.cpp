#include "cryptpool.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr std::int64_t BlockSize = sizeof(TTwofishBlock);
constexpr unsigned MaxThreads = 8;
// A batch is split into ranges of at least this many blocks; for fewer, waking a worker costs
// about as much as it saves.
constexpr std::int64_t MinRangeBlocks = 64;
// Ranges per thread in a batch: enough that the others make up for a thread that is held back,
// few enough that each range's start costs nothing beside its work.
constexpr std::int64_t RangesPerThread = 4;

void DecryptRange(TTwofishContext& context, std::uint8_t* data, std::int64_t blockCount,
                  const TTwofishBlock& previous) {
    context.Chain = previous;
    for (std::int64_t left = blockCount; left > 0;) {
        const auto count = static_cast<std::int32_t>(
            std::min<std::int64_t>(left, std::numeric_limits<std::int32_t>::max()));
        TwofishDecryptCBCBlocks(context, data, count);
        data += count * BlockSize;
        left -= count;
    }
}

}  // namespace

unsigned DefaultCryptThreads() {
    // hardware_concurrency is 0 when unknown.
    return std::clamp(std::thread::hardware_concurrency(), 1u, MaxThreads);
}

// Waits, on every way out of a batch, until each worker has reported back: the workers write
// into the caller's data and read the caller's context.
class TCryptPool::TBatchWait {
  public:
    explicit TBatchWait(TCryptPool& pool) : Pool(pool) {}
    ~TBatchWait() { Pool.WaitForWorkers(); }
    TBatchWait(const TBatchWait&) = delete;
    TBatchWait& operator=(const TBatchWait&) = delete;

  private:
    TCryptPool& Pool;
};

TCryptPool::TCryptPool(unsigned threads)
    : ThreadCount(std::max(threads, 1u)), Ranges(ThreadCount * RangesPerThread) {
    Workers.reserve(ThreadCount - 1);
    for (unsigned worker = 0; worker + 1 < ThreadCount; ++worker) {
        Workers.emplace_back([this] { Work(); });
    }
}

// StopWorkers tells the workers to return, then the jthreads in Workers join as they go.
TCryptPool::~TCryptPool() = default;

TCryptPool::TStopWorkers::~TStopWorkers() {
    {
        const std::lock_guard lock(Pool.Lock);
        Pool.Stopping = true;
    }
    Pool.BatchReady.notify_all();
}

void TCryptPool::DecryptCBC(const TTwofishContext& context, TTwofishBlock& chain,
                            std::uint8_t* data, std::int64_t blockCount) {
    if (blockCount <= 0) {
        return;
    }
    TTwofishBlock last;
    std::memcpy(last.data(), data + (blockCount - 1) * BlockSize, BlockSize);
    const std::int64_t rangeCount =
        std::min<std::int64_t>(static_cast<std::int64_t>(Ranges.size()),
                               std::max<std::int64_t>(1, blockCount / MinRangeBlocks));
    if (rangeCount == 1 || Workers.empty()) {
        // A copy of the caller's key schedule, as DecryptRange sets its Chain.
        TTwofishContext copy = context;
        const TTwofishBurnGuard burn(copy);
        DecryptRange(copy, data, blockCount, chain);
        chain = last;
        return;
    }

    {
        const std::lock_guard lock(Lock);
        // Every block before a range is saved before any range is decrypted in place.
        std::int64_t at = 0;
        for (std::int64_t i = 0; i < rangeCount; ++i) {
            TRange& range = Ranges[static_cast<std::size_t>(i)];
            range.Data = data + at * BlockSize;
            range.BlockCount = blockCount / rangeCount + (i < blockCount % rangeCount ? 1 : 0);
            std::memcpy(range.Previous.data(), at == 0 ? chain.data() : data + (at - 1) * BlockSize,
                        BlockSize);
            at += range.BlockCount;
        }
        Context = &context;
        RangeCount = rangeCount;
        NextRange.store(0, std::memory_order_relaxed);
        Failure = nullptr;
        Busy = static_cast<unsigned>(Workers.size());
        ++Batch;
    }
    BatchReady.notify_all();
    {
        const TBatchWait wait(*this);
        TakeRanges(context, rangeCount);
    }
    if (Failure) {
        std::rethrow_exception(std::exchange(Failure, nullptr));
    }
    chain = last;
}

void TCryptPool::TakeRanges(const TTwofishContext& context, std::int64_t rangeCount) {
    // The thread's own copy of the key schedule, whose Chain it sets for each range.
    TTwofishContext copy = context;
    const TTwofishBurnGuard burn(copy);
    for (std::int64_t i; (i = NextRange.fetch_add(1, std::memory_order_relaxed)) < rangeCount;) {
        const TRange& range = Ranges[static_cast<std::size_t>(i)];
        DecryptRange(copy, range.Data, range.BlockCount, range.Previous);
    }
}

void TCryptPool::Work() {
    std::uint64_t seen = 0;
    for (;;) {
        const TTwofishContext* context;
        std::int64_t rangeCount;
        {
            std::unique_lock lock(Lock);
            BatchReady.wait(lock, [&] { return Batch != seen || Stopping; });
            if (Stopping) {
                return;
            }
            seen = Batch;
            context = Context;
            rangeCount = RangeCount;
        }
        std::exception_ptr failure;
        try {
            TakeRanges(*context, rangeCount);
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard lock(Lock);
        if (failure && !Failure) {
            Failure = failure;
        }
        if (--Busy == 0) {
            BatchDone.notify_one();
        }
    }
}

void TCryptPool::WaitForWorkers() {
    std::unique_lock lock(Lock);
    BatchDone.wait(lock, [&] { return Busy == 0; });
}
