// The file work's one way to run threads: every thread started is stopped and joined on every way
// out, also when starting a later one fails.

#include "threads.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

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

TEST(TThreads, StopAndJoinRunOnceAlsoWithoutThreads) {
    int stops = 0;
    {
        TThreads none([&] { ++stops; });
        none.Join();
    }
    EXPECT_EQ(stops, 1);
}

}  // namespace
