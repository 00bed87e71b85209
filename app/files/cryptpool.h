#pragma once

// CBC decryption of a batch spread over several threads. Each decrypted block depends only on
// its own ciphertext and the ciphertext block before it, so a batch splits into ranges that are
// decrypted independently once the block before each range has been saved. Encryption cannot be
// split this way: its chain runs from block to block.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "twofish.h"

// The threads to use for decryption: one per processor, at most 8, and 1 on one core or when
// the processor count is unknown.
unsigned DefaultCryptThreads();

// A fixed set of worker threads, started once and woken for each batch. The calling thread
// decrypts one range of every batch itself, so a pool of n threads runs n - 1 workers.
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

    static void DecryptRange(const TTwofishContext& context, const TRange& range);
    void Work(std::stop_token stop, unsigned worker);
    void WaitForWorkers();

    const unsigned ThreadCount;

    // The batch being worked on, guarded by Lock. Ranges[0] is the caller's, Ranges[w + 1]
    // worker w's; a worker with an empty range just reports back.
    std::mutex Lock;
    std::condition_variable_any BatchReady;
    std::condition_variable BatchDone;
    const TTwofishContext* Context = nullptr;
    std::vector<TRange> Ranges;
    std::uint64_t Batch = 0;  // counts the batches handed out, so a worker sees each one once
    unsigned Busy = 0;        // workers that have not reported back on the current batch
    std::exception_ptr Failure;

    // Declared last, so it is destroyed first: each jthread is asked to stop and joined while
    // the state above still exists, also when the constructor fails part-way.
    std::vector<std::jthread> Workers;
};
