// The file work's one way to run threads: every thread started is stopped and joined on every way
// out, also when starting a later one fails.

#include "threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A body whose move fails, as starting a thread fails when the system has none to give: the
// standard library moves the body into the new thread's state before the thread exists.
struct TUnstartable {
    TUnstartable() = default;
    TUnstartable(TUnstartable&&) { throw std::runtime_error("no thread"); }
    void operator()() const {}
};

// An owner as the file work's are: its threads wait on its mutex and condition variable for its
// stop flag, and a TThreads declared last joins them. Its constructor starts two threads, then
// fails to start a third, as the rewrite's pipeline might.
struct TOwner {
    explicit TOwner(int& returned) : Returned(returned) {
        Threads.Start([this] { Wait(); });
        Threads.Start([this] { Wait(); });
        {
            std::unique_lock guard(Lock);
            Changed.wait(guard, [this] { return Running == 2; });
        }
        Threads.Start(TUnstartable{});
    }

    void Wait() {
        std::unique_lock guard(Lock);
        ++Running;
        Changed.notify_all();
        Changed.wait(guard, [this] { return Stopping; });
        ++Returned;
    }

    int& Returned;
    std::mutex Lock;
    std::condition_variable Changed;
    bool Stopping = false;
    int Running = 0;
    TThreads Threads{[this] {
        {
            const std::lock_guard guard(Lock);
            Stopping = true;
        }
        Changed.notify_all();
    }};
};

// Without the join on the way out, the joinable threads' destruction would end the process.
TEST(TThreads, AConstructorThatFailsToStartAThreadStopsAndJoinsTheOthers) {
    int returned = 0;
    EXPECT_THROW(TOwner{returned}, std::runtime_error);
    EXPECT_EQ(returned, 2);
}

// The threads behind the bodies are kept for later ones: what a body held must be gone by the
// time Join returns, as it was when the body's thread ended with it, for the owner goes next.
TEST(TThreads, JoinReturnsOnceEveryBodyHasReturnedAndWhatItHeldIsGone) {
    for (int round = 0; round < 20; ++round) {
        auto held = std::make_shared<int>(round);
        std::weak_ptr<int> watch = held;
        std::mutex lock;
        std::condition_variable changed;
        bool stopping = false;
        {
            TThreads threads([&] {
                {
                    const std::lock_guard guard(lock);
                    stopping = true;
                }
                changed.notify_all();
            });
            threads.Start([&, held = std::move(held)] {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return stopping; });
            });
            threads.Join();
            EXPECT_TRUE(watch.expired()) << round;
        }
    }
}

// Owners on many threads at once, each starting bodies and joining them, as the jobs of a run
// each run a rewrite's threads; and a body that starts another on its own owner, as the job
// queue's last jobs start their workers.
TEST(TThreads, BodiesOfOwnersOnManyThreadsEachRunOnce) {
    std::atomic<int> ran{0};
    std::vector<std::thread> owners;
    for (int t = 0; t < 8; ++t) {
        owners.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                TThreads threads([] {});
                for (int body = 0; body < 3; ++body) {
                    threads.Start([&] { ++ran; });
                }
                threads.Start([&] { threads.Start([&] { ++ran; }); });
            }
        });
    }
    for (std::thread& owner : owners) {
        owner.join();
    }
    EXPECT_EQ(ran.load(), 8 * 50 * 4);
}

TEST(TThreads, StopAndJoinRunOnceAlsoWithoutThreads) {
    int stops = 0;
    {
        TThreads none([&] { ++stops; });
        none.Join();
    }
    EXPECT_EQ(stops, 1);
}

}  // namespace
