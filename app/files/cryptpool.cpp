#include "cryptpool.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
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

TCryptPool::TCryptPool(unsigned threads)
    : ThreadCount(std::max(threads, 1u)),
      MaxRanges(static_cast<std::int64_t>(ThreadCount) * RangesPerThread),
      Workers([this] { Stop(); }) {
    for (unsigned worker = 0; worker + 1 < ThreadCount; ++worker) {
        Workers.Start([this] { Work(); });
    }
}

void TCryptPool::DecryptCBC(const TTwofishContext& context, TTwofishBlock& chain,
                            std::uint8_t* data, std::int64_t blockCount) {
    // Behind batches out, this one would wait for theirs too.
    while (!Batches.empty()) {
        FinishOldest();
    }
    StartDecryptCBC(context, chain, data, blockCount);
    FinishOldest();
}

void TCryptPool::StartDecryptCBC(const TTwofishContext& context, TTwofishBlock& chain,
                                 std::uint8_t* data, std::int64_t blockCount) {
    if (Batches.size() == MaxBatchesOut) {
        throw std::logic_error("TCryptPool: more batches out than MaxBatchesOut");
    }
    const std::int64_t rangeCount =
        blockCount <= 0 ? 0
        : ThreadCount == 1
            ? 1
            : std::min(MaxRanges, std::max<std::int64_t>(1, blockCount / MinRangeBlocks));
    // Every block before a range is saved before any range is decrypted in place.
    std::vector<TRange> ranges(static_cast<std::size_t>(rangeCount));
    std::int64_t at = 0;
    for (std::int64_t i = 0; i < rangeCount; ++i) {
        TRange& range = ranges[static_cast<std::size_t>(i)];
        range.Data = data + at * BlockSize;
        range.BlockCount = blockCount / rangeCount + (i < blockCount % rangeCount ? 1 : 0);
        std::memcpy(range.Previous.data(), at == 0 ? chain.data() : data + (at - 1) * BlockSize,
                    BlockSize);
        at += range.BlockCount;
    }
    // Saved before the threads may overwrite it.
    TTwofishBlock last = chain;
    if (blockCount > 0) {
        std::memcpy(last.data(), data + (blockCount - 1) * BlockSize, BlockSize);
    }
    {
        const std::lock_guard lock(Lock);
        Batches.emplace_back(context, std::move(ranges));
    }
    RangesReady.notify_all();
    chain = last;
}

void TCryptPool::FinishOldest() {
    std::unique_lock lock(Lock);
    if (Batches.empty()) {
        return;
    }
    TBatch& oldest = Batches.front();
    // Once the oldest batch's ranges are all taken, the caller goes on with the next batch's
    // rather than waiting idle for the last of them.
    while (oldest.Decrypted < oldest.Ranges.size()) {
        if (TBatch* batch = Untaken()) {
            DecryptTaken(lock, *batch, batch->Ranges[batch->Taken++]);
        } else {
            RangeDone.wait(lock);
        }
    }
    const std::exception_ptr failure = oldest.Failure;
    Batches.pop_front();
    lock.unlock();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

TCryptPool::TBatch* TCryptPool::Untaken() {
    for (TBatch& batch : Batches) {
        if (batch.Taken < batch.Ranges.size()) {
            return &batch;
        }
    }
    return nullptr;
}

void TCryptPool::DecryptTaken(std::unique_lock<std::mutex>& lock, TBatch& batch,
                              const TRange& range) {
    std::exception_ptr failure;
    {
        // A copy of the key schedule of the thread's own, whose Chain it sets.
        TTwofishContext copy = batch.Key;
        const TTwofishBurnGuard burn(copy);
        lock.unlock();
        try {
            DecryptRange(copy, range.Data, range.BlockCount, range.Previous);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    lock.lock();
    if (failure && !batch.Failure) {
        batch.Failure = failure;
    }
    if (++batch.Decrypted == batch.Ranges.size()) {
        RangeDone.notify_all();
    }
}

void TCryptPool::Work() {
    std::unique_lock lock(Lock);
    for (;;) {
        TBatch* batch = nullptr;
        RangesReady.wait(lock, [&] { return Stopping || (batch = Untaken()) != nullptr; });
        if (Stopping) {
            return;
        }
        DecryptTaken(lock, *batch, batch->Ranges[batch->Taken++]);
    }
}

void TCryptPool::Stop() noexcept {
    while (!Batches.empty()) {
        try {
            FinishOldest();
        } catch (...) {
            // The caller is going away with the batch, or has another failure in hand.
        }
    }
    {
        const std::lock_guard lock(Lock);
        Stopping = true;
    }
    RangesReady.notify_all();
}
