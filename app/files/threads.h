#pragma once

// The one way the file work runs threads of its own. Every thread waits on a std::mutex and a
// std::condition_variable of its owner, for a predicate that includes the owner's stop flag; the
// owner sets that flag under the mutex and notifies, and a TThreads declared after everything the
// threads use joins them on every way out. (condition_variable_any's wait on a stop_token, the
// other idiom of the standard library, deadlocks with mingw-w64's libstdc++ 12: the waiter never
// wakes from request_stop.)

#include <functional>
#include <thread>
#include <utility>
#include <vector>

class TThreads {
  public:
    // stop: makes every thread return soon (sets the owner's flag under its mutex and notifies).
    explicit TThreads(std::function<void()> stop) : Stop(std::move(stop)) {}
    TThreads(const TThreads&) = delete;
    TThreads& operator=(const TThreads&) = delete;
    // Also when the owner's constructor throws after starting some: they are stopped and joined
    // before the members they use go.
    ~TThreads() { Join(); }

    // Starting a thread may throw std::system_error; the threads started before are still
    // joined.
    template <typename TBody>
    void Start(TBody&& body) {
        Running.emplace_back(std::forward<TBody>(body));
    }

    // Stops and joins every thread now; once.
    void Join() noexcept {
        if (Stopped) {
            return;
        }
        Stopped = true;
        Stop();
        for (std::thread& thread : Running) {
            thread.join();
        }
        Running.clear();
    }

  private:
    std::function<void()> Stop;
    bool Stopped = false;
    std::vector<std::thread> Running;
};
