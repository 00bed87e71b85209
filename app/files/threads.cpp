#include "threads.h"

#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

// Threads that wait for a body to run. A thread with nothing to do parks here, on a condition
// variable of its own, so that handing it a body wakes it and no other. More threads than this are
// not kept: a run's own need comes back to the same count file after file.
class TThreads::TPark {
  public:
    static TPark& Instance() {
        // Never destroyed: parked threads wait on it until the process ends.
        static TPark& park = *new TPark;
        return park;
    }

    void Give(std::unique_ptr<TTask> task) {
        {
            std::unique_lock lock(Lock);
            if (!Idle.empty()) {
                TParked* parked = Idle.back();
                Idle.pop_back();
                parked->Task = std::move(task);
                // Under the lock: the parked thread's condition variable lives on its stack,
                // which it leaves only once it holds the lock again.
                parked->Wake.notify_one();
                return;
            }
        }
        std::thread([this](std::unique_ptr<TTask> first) { Serve(std::move(first)); },
                    std::move(task))
            .detach();
    }

    std::size_t IdleCount() {
        const std::lock_guard lock(Lock);
        return Idle.size();
    }

  private:
    static constexpr std::size_t MaxIdle = 64;

    struct TParked {
        std::condition_variable Wake;
        std::unique_ptr<TTask> Task;  // under Lock
    };

    TPark() {
#ifndef _WIN32
        // A child forked meanwhile has none of the parked threads; it starts its own.
        pthread_atfork([] { Instance().Lock.lock(); }, [] { Instance().Lock.unlock(); },
                       [] {
                           TPark& park = Instance();
                           park.Idle.clear();
                           park.Lock.unlock();
                       });
#endif
    }

    void Serve(std::unique_ptr<TTask> task) noexcept {
        TParked parked;
        for (;;) {
            TThreads* owner = task->Owner;
            // A body that throws ends the process, as it would on a std::thread of its own.
            task->Run();
            task.reset();
            bool kept;
            {
                const std::lock_guard lock(Lock);
                kept = Idle.size() < MaxIdle;
                if (kept) {
                    Idle.push_back(&parked);
                }
            }
            // Parked before its owner hears of the return: once Join has returned, every thread
            // of its bodies is counted idle or gone (IdleThreads).
            owner->Returned();
            if (!kept) {
                return;
            }
            std::unique_lock lock(Lock);
            parked.Wake.wait(lock, [&] { return parked.Task != nullptr; });
            task = std::move(parked.Task);
        }
    }

    std::mutex Lock;
    std::vector<TParked*> Idle;  // under Lock
};

std::size_t TThreads::IdleThreads() {
    return TPark::Instance().IdleCount();
}

void TThreads::Hand(std::unique_ptr<TTask> task) {
    task->Owner = this;
    {
        const std::lock_guard lock(Lock);
        ++Running;
    }
    try {
        TPark::Instance().Give(std::move(task));
    } catch (...) {
        const std::lock_guard lock(Lock);
        --Running;
        throw;
    }
}

void TThreads::Returned() noexcept {
    const std::lock_guard lock(Lock);
    --Running;
    // Under the lock, so that Join cannot return and the owner go before the notify.
    AllReturned.notify_all();
}

void TThreads::Join() noexcept {
    if (Stopped) {
        return;
    }
    Stopped = true;
    Stop();
    std::unique_lock lock(Lock);
    AllReturned.wait(lock, [this] { return Running == 0; });
}
