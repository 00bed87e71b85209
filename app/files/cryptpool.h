#pragma once

// CBC decryption of a batch spread over several threads. Each decrypted block depends only on
// its own ciphertext and the ciphertext block before it, so a batch splits into ranges that are
// decrypted independently once the block before each range has been saved. Encryption cannot be
// split this way: its chain runs from block to block.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "threads.h"
#include "twofish.h"

// The threads to use for decryption: one per processor, at most 8, and 1 on one core or when
// the processor count is unknown.
unsigned DefaultCryptThreads();

// A fixed set of worker threads, started once, that decrypt the batches handed to them. A batch is
// cut into a few ranges per thread, which the threads take one after another as they finish the
// last, so that a thread the system holds back for a while delays only its own range. The calling
// thread takes ranges too, so a pool of n threads runs n - 1 workers.
//
// A batch can be handed out before the one before it is done (StartDecryptCBC, FinishOldest): the
// workers then go on from the last ranges of one batch to the first of the next without waiting at
// the batch's end, which on many threads costs as much as a good part of a batch.
// The pool is used from one thread at a time.
class TCryptPool {
  public:
    // The batches that can be out at once.
    static constexpr std::size_t MaxBatchesOut = 2;

    // threads >= 1; 1 means no worker thread, the caller does all the work.
    explicit TCryptPool(unsigned threads);
    // Waits for every batch handed out, then stops and joins every worker.
    ~TCryptPool() = default;
    TCryptPool(const TCryptPool&) = delete;
    TCryptPool& operator=(const TCryptPool&) = delete;

    unsigned Threads() const { return ThreadCount; }

    // Decrypts blockCount 16-byte blocks of data in place in CBC. On entry chain is the
    // ciphertext block before data; on return, the last ciphertext block of data (unchanged when
    // blockCount is 0). The same bytes as TwofishDecryptCBCBlocks on a copy of context whose
    // Chain is chain. The context is only read, and must stay keyed until the call returns.
    void DecryptCBC(const TTwofishContext& context, TTwofishBlock& chain, std::uint8_t* data,
                    std::int64_t blockCount);

    // DecryptCBC handed out without waiting for it: chain is the batch's last ciphertext block at
    // once, and the data are decrypted by the time FinishOldest returns for this batch; until
    // then the caller leaves data alone. The batch keeps a copy of context, wiped when it is done,
    // so chain may be context's own Chain.
    // At most MaxBatchesOut batches are out; one more is a logic_error.
    void StartDecryptCBC(const TTwofishContext& context, TTwofishBlock& chain, std::uint8_t* data,
                         std::int64_t blockCount);
    // Takes ranges of the oldest batch out until it is decrypted, and rethrows the first failure
    // of a thread on it. A batch whose failure was thrown counts as done. Nothing when no batch
    // is out.
    void FinishOldest();
    std::size_t BatchesOut() const { return Batches.size(); }

  private:
    // One range of a batch and the ciphertext block before it.
    struct TRange {
        std::uint8_t* Data = nullptr;
        std::int64_t BlockCount = 0;
        TTwofishBlock Previous{};
    };
    // A batch handed out: its ranges are taken in order, and it is done when each has been
    // decrypted. Made in place and never moved, so that its key schedule is wiped once.
    struct TBatch {
        TBatch(const TTwofishContext& context, std::vector<TRange> ranges)
            : Key(context), Ranges(std::move(ranges)) {}
        ~TBatch() { TwofishBurn(Key); }
        TBatch(const TBatch&) = delete;
        TBatch& operator=(const TBatch&) = delete;

        TTwofishContext Key;
        std::vector<TRange> Ranges;
        std::size_t Taken = 0;
        std::size_t Decrypted = 0;
        std::exception_ptr Failure;
    };

    // The oldest batch with a range no thread has taken, or null. Under Lock.
    TBatch* Untaken();
    // Decrypts one range that the thread took under lock, unlocking it meanwhile, and counts it
    // done in its batch.
    void DecryptTaken(std::unique_lock<std::mutex>& lock, TBatch& batch, const TRange& range);
    void Work();
    // Waits, taking ranges meanwhile, until no batch is out; their failures are dropped. Then
    // tells the workers to return.
    void Stop() noexcept;

    const unsigned ThreadCount;
    // The ranges a batch is cut into at most.
    const std::int64_t MaxRanges;

    std::mutex Lock;
    std::condition_variable RangesReady;
    std::condition_variable RangeDone;
    // Under Lock. The batches out, oldest first. A deque, so that a batch stays where it is while a
    // thread works on one of its ranges and others are added or removed.
    std::deque<TBatch> Batches;
    bool Stopping = false;  // the workers are to return

    // Last, so that the workers are stopped and joined before the state above goes, also when
    // the constructor fails part-way. Stopping waits for the batches out first.
    TThreads Workers;
};
