#pragma once

// The one way the file work runs threads of its own. Every thread waits on a std::mutex and a
// std::condition_variable of its owner, for a predicate that includes the owner's stop flag; the
// owner sets that flag under the mutex and notifies, and a TThreads declared after everything the
// threads use joins them on every way out. (condition_variable_any's wait on a stop_token, the
// other idiom of the standard library, deadlocks with mingw-w64's libstdc++ 12: the waiter never
// wakes from request_stop.)
//
// The system threads behind the bodies are kept when a body returns and handed the next body
// started anywhere in the process: a run over many small files starts several bodies per file,
// and creating a thread for each cost a fifth of the run's processor time. A body never sees
// another's thread-local state, as none of the file work keeps any.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

class TThreads {
  public:
    // stop: makes every thread return soon (sets the owner's flag under its mutex and notifies).
    explicit TThreads(std::function<void()> stop) : Stop(std::move(stop)) {}
    TThreads(const TThreads&) = delete;
    TThreads& operator=(const TThreads&) = delete;
    // Also when the owner's constructor throws after starting some: they are stopped and joined
    // before the members they use go.
    ~TThreads() { Join(); }

    // Runs body on a thread of its own. Moving the body in, or starting a system thread when none
    // is free, may throw (std::system_error); the bodies started before are still joined. From
    // any thread, a body of this owner's too, until Join.
    template <typename TBody>
    void Start(TBody&& body) {
        Hand(std::make_unique<TTaskOf<std::decay_t<TBody>>>(std::forward<TBody>(body)));
    }

    // Stops every body and waits until each has returned and is destroyed; once.
    void Join() noexcept;

    // The system threads of the process kept for a body to come, idle now. A thread that ran
    // the body of an owner joined since is among them, unless more were idle than are kept.
    static std::size_t IdleThreads();

  private:
    // A body started and not yet done, as the threads behind the bodies take it.
    struct TTask {
        virtual ~TTask() = default;
        virtual void Run() = 0;
        TThreads* Owner = nullptr;
    };
    template <typename TBody>
    struct TTaskOf final : TTask {
        explicit TTaskOf(TBody&& body) : Body(std::move(body)) {}
        explicit TTaskOf(const TBody& body) : Body(body) {}
        void Run() override { Body(); }
        TBody Body;
    };

    // The system threads that run the bodies, kept between them (threads.cpp).
    class TPark;

    void Hand(std::unique_ptr<TTask> task);
    // Called by the thread that ran a task of this owner once the task is destroyed; the owner
    // may go the moment it is counted.
    void Returned() noexcept;

    std::function<void()> Stop;
    bool Stopped = false;
    std::mutex Lock;
    std::condition_variable AllReturned;
    std::size_t Running = 0;  // under Lock
};
