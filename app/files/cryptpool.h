#pragma once

// CBC decryption of a batch spread over several threads. Each decrypted block depends only on
// its own ciphertext and the ciphertext block before it, so a batch splits into ranges that are
// decrypted independently once the block before each range has been saved. Encryption cannot be
// split this way: its chain runs from block to block.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "twofish.h"

// The threads to use for decryption: one per processor, at most 8, and 1 on one core or when
// the processor count is unknown.
unsigned DefaultCryptThreads();

// A fixed set of worker threads, started once and woken for each batch. A batch is cut into a few
// ranges per thread, which the threads take one after another as they finish the last, so that a
// thread the system holds back for a while delays only its own range. The calling thread takes
// ranges too, so a pool of n threads runs n - 1 workers.
// One batch at a time: DecryptCBC is not to be called from two threads at once.
class TCryptPool {
  public:
    // threads >= 1; 1 means no worker thread, the caller does all the work.
    explicit TCryptPool(unsigned threads);
    // Stops and joins every worker.
    ~TCryptPool();
    TCryptPool(const TCryptPool&) = delete;
    TCryptPool& operator=(const TCryptPool&) = delete;

    unsigned Threads() const { return ThreadCount; }

    // Decrypts blockCount 16-byte blocks of data in place in CBC. On entry chain is the
    // ciphertext block before data; on return, the last ciphertext block of data (unchanged when
    // blockCount is 0). The same bytes as TwofishDecryptCBCBlocks on a copy of context whose
    // Chain is chain. The context is only read, and must stay keyed until the call returns.
    void DecryptCBC(const TTwofishContext& context, TTwofishBlock& chain, std::uint8_t* data,
                    std::int64_t blockCount);

  private:
    // One range of a batch and the ciphertext block before it.
    struct TRange {
        std::uint8_t* Data = nullptr;
        std::int64_t BlockCount = 0;
        TTwofishBlock Previous{};
    };

    class TBatchWait;

    // Decrypts ranges of the current batch until none is left, each through a copy of the key
    // schedule of the thread's own.
    void TakeRanges(const TTwofishContext& context, std::int64_t rangeCount);
    void Work();
    void WaitForWorkers();

    const unsigned ThreadCount;

    // The batch being worked on. Written by the caller under Lock before the batch is handed out,
    // only read while it is worked on.
    std::mutex Lock;
    // A plain condition variable and a flag: condition_variable_any's wait on a stop_token
    // deadlocks with mingw-w64's libstdc++ 12 (the worker never wakes from request_stop).
    std::condition_variable BatchReady;
    std::condition_variable BatchDone;
    const TTwofishContext* Context = nullptr;
    std::vector<TRange> Ranges;
    std::int64_t RangeCount = 0;
    std::uint64_t Batch = 0;  // counts the batches handed out, so a worker sees each one once
    unsigned Busy = 0;        // workers that have not reported back on the current batch
    bool Stopping = false;    // the workers are to return
    std::exception_ptr Failure;
    // The next range of the current batch to take.
    std::atomic<std::int64_t> NextRange{0};

    // Each jthread is joined as Workers goes, while the state above still exists.
    std::vector<std::jthread> Workers;

    // Declared last, so it goes first, also when the constructor fails part-way: tells the
    // workers to return before Workers joins them.
    class TStopWorkers {
      public:
        explicit TStopWorkers(TCryptPool& pool) : Pool(pool) {}
        ~TStopWorkers();
        TStopWorkers(const TStopWorkers&) = delete;
        TStopWorkers& operator=(const TStopWorkers&) = delete;

      private:
        TCryptPool& Pool;
    };
    TStopWorkers StopWorkers{*this};
};
