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

// A range's own copy of the key schedule, whose Chain it may change; wiped on every way out.
class TContextCopy {
  public:
    explicit TContextCopy(const TTwofishContext& context) : Context(context) {}
    ~TContextCopy() { TwofishBurn(Context); }
    TContextCopy(const TContextCopy&) = delete;
    TContextCopy& operator=(const TContextCopy&) = delete;

    TTwofishContext Context;
};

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

TCryptPool::TCryptPool(unsigned threads) : ThreadCount(std::max(threads, 1u)), Ranges(ThreadCount) {
    Workers.reserve(ThreadCount - 1);
    for (unsigned worker = 0; worker + 1 < ThreadCount; ++worker) {
        Workers.emplace_back([this, worker](std::stop_token stop) { Work(stop, worker); });
    }
}

// The jthreads in Workers stop and join on their own as the member is destroyed.
TCryptPool::~TCryptPool() = default;

void TCryptPool::DecryptCBC(const TTwofishContext& context, TTwofishBlock& chain,
                            std::uint8_t* data, std::int64_t blockCount) {
    if (blockCount <= 0) {
        return;
    }
    TTwofishBlock last;
    std::memcpy(last.data(), data + (blockCount - 1) * BlockSize, BlockSize);
    const std::int64_t rangeCount =
        std::min<std::int64_t>(ThreadCount, std::max<std::int64_t>(1, blockCount / MinRangeBlocks));
    if (rangeCount == 1) {
        DecryptRange(context, TRange{data, blockCount, chain});
        chain = last;
        return;
    }

    TRange own;
    {
        const std::lock_guard lock(Lock);
        // Every block before a range is saved before any range is decrypted in place.
        std::int64_t at = 0;
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(ThreadCount); ++i) {
            TRange& range = Ranges[i];
            range.Data = data + at * BlockSize;
            range.BlockCount = i < rangeCount
                                   ? blockCount / rangeCount + (i < blockCount % rangeCount ? 1 : 0)
                                   : 0;
            if (range.BlockCount > 0) {
                std::memcpy(range.Previous.data(),
                            at == 0 ? chain.data() : data + (at - 1) * BlockSize, BlockSize);
            }
            at += range.BlockCount;
        }
        own = Ranges[0];
        Context = &context;
        Failure = nullptr;
        Busy = static_cast<unsigned>(Workers.size());
        ++Batch;
    }
    BatchReady.notify_all();
    {
        const TBatchWait wait(*this);
        DecryptRange(context, own);
    }
    if (Failure) {
        std::rethrow_exception(std::exchange(Failure, nullptr));
    }
    chain = last;
}

void TCryptPool::DecryptRange(const TTwofishContext& context, const TRange& range) {
    TContextCopy copy(context);
    copy.Context.Chain = range.Previous;
    std::uint8_t* at = range.Data;
    for (std::int64_t left = range.BlockCount; left > 0;) {
        const auto count = static_cast<std::int32_t>(
            std::min<std::int64_t>(left, std::numeric_limits<std::int32_t>::max()));
        TwofishDecryptCBCBlocks(copy.Context, at, count);
        at += count * BlockSize;
        left -= count;
    }
}

void TCryptPool::Work(std::stop_token stop, unsigned worker) {
    std::uint64_t seen = 0;
    for (;;) {
        TRange range;
        const TTwofishContext* context;
        {
            std::unique_lock lock(Lock);
            if (!BatchReady.wait(lock, stop, [&] { return Batch != seen; })) {
                return;
            }
            seen = Batch;
            range = Ranges[worker + 1];
            context = Context;
        }
        std::exception_ptr failure;
        if (range.BlockCount > 0) {
            try {
                DecryptRange(*context, range);
            } catch (...) {
                failure = std::current_exception();
            }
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
