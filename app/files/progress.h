#pragma once

#include <atomic>
#include <cstdint>

// What a command's file work tells the window while it runs, and the window's request to stop.
// The work and the window each call from their own thread; every member is atomic, so neither
// waits for the other.
class TProgress {
  public:
    enum class TPhase { Working, Undoing };

    // The work side.
    void Start(std::int64_t totalBytes, TPhase phase) {
        DoneBytes.store(0);
        TotalBytes.store(totalBytes);
        CurrentPhase.store(phase);
    }
    void Advance(std::int64_t bytes) { DoneBytes.fetch_add(bytes); }
    bool CancelRequested() const { return Cancel.load(); }

    // The window side.
    void RequestCancel() { Cancel.store(true); }
    std::int64_t Done() const { return DoneBytes.load(); }
    std::int64_t Total() const { return TotalBytes.load(); }
    TPhase Phase() const { return CurrentPhase.load(); }

  private:
    std::atomic<std::int64_t> DoneBytes{0};
    std::atomic<std::int64_t> TotalBytes{0};
    std::atomic<TPhase> CurrentPhase{TPhase::Working};
    std::atomic<bool> Cancel{false};
};
