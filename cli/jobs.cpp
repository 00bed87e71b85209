#include "jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "console.h"
#include "filelayer.h"
#include "threads.h"

namespace {

using TClock = std::chrono::steady_clock;

// Jobs are started at most this far ahead of the first one whose lines are not printed yet, so
// that the lines kept waiting stay few however many files there are.
constexpr std::size_t MaxAhead = 1024;
// Lines in the files' order are printed once this many wait, or a job that took this long has
// ended, or no job is left to start; otherwise at the main thread's next tick. Woken for each of
// many small files, the main thread cost a run on one job as much as the files' own work.
constexpr std::size_t PrintBatch = 64;
constexpr auto PromptJob = std::chrono::milliseconds(1);
// The bytes a job's file holds on average for the last ones of a run to start at once on threads
// of their own (TJobPlan::AllAtOnceBelow): a few milliseconds of work each.
constexpr std::int64_t MoreThreadsBytes = 1 << 20;
// Every this many jobs ended, with TJobPlan::MostWhenWaiting, the workers are doubled when at
// least half of those jobs waited.
constexpr std::size_t WaitingLookEvery = 32;

// The runner's lock, held for a few hundred nanoseconds at a time by every worker at the start of
// each job. Taken at once when it is free within a short spin: with many small files on many
// workers, waiting for it in the system put each worker to sleep and woke it again, which cost
// more than the files' own work.
std::unique_lock<std::mutex> LockSoon(std::mutex& lock) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (lock.try_lock()) {
            return std::unique_lock(lock, std::adopt_lock);
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return std::unique_lock(lock);
}

std::string Decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string shown = text;
    for (char& c : shown) {
        if (c == '.') {
            c = ',';
        }
    }
    return shown;
}

std::string ByteText(double bytes) {
    static const char* const Units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    return unit == 0 ? std::to_string(static_cast<long long>(bytes)) + " B"
                     : Decimal(bytes) + " " + Units[unit];
}

std::string DurationText(double seconds) {
    const auto total = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

class TRunner {
  public:
    TRunner(const TJobPlan& plan, const TJob& job)
        : Plan(plan), Job(job), Slots(MostAtOnce(plan)), Threads([this] {
              {
                  const std::lock_guard lock(Lock);
                  Ending = true;
              }
              WorkerWake.notify_all();
          }) {}

    TJobSummary Run() {
        Started = TClock::now();
        // A thread costs the system a tenth of a millisecond and more to start, so those for
        // the jobs beyond Workers start only once all may run at once. Until then the threads
        // there are are the limit of the jobs at once.
        StartWorkersUpTo(Plan.Count < Plan.AllAtOnceBelow ? Slots.size() : Plan.Workers);
        Watch();
        Threads.Join();
        TJobSummary summary = Summary;
        summary.NotStarted = Plan.Count - Next;
        summary.Interrupted = Cancelled;
        return summary;
    }

  private:
    using TResults = std::map<std::size_t, TJobResult>;

    // One worker's: the progress of its job in flight, and the results of its jobs that the main
    // thread has not taken yet. A lock of its own, so that the workers do not queue on one to
    // hand their results over.
    struct TSlot {
        std::mutex Lock;
        // Under Lock.
        TProgress* Running = nullptr;
        std::vector<std::pair<std::size_t, TJobResult>> Ended;
    };

    // Under Lock: the jobs not started are large enough, on average, that a thread of their own
    // pays for its start. A run of small files ends as soon on the workers it has.
    bool WorthMoreThreads() const {
        if (!Plan.Bytes || Next == Plan.Count) {
            return Next < Plan.Count;
        }
        std::int64_t left = 0;
        for (std::size_t index = Next; index < Plan.Count; ++index) {
            left += Plan.Bytes(index);
        }
        return left / static_cast<std::int64_t>(Plan.Count - Next) >= MoreThreadsBytes;
    }

    // Starts workers until count of them have started, as far as there are slots. A worker that
    // cannot be started leaves its slot unused: fewer run at once, and take every job the same.
    void StartWorkersUpTo(std::size_t count) {
        std::size_t from, to;
        {
            const std::unique_lock lock = LockSoon(Lock);
            from = StartedSlots;
            to = std::max(from, std::min(count, Slots.size()));
            StartedSlots = to;
        }
        for (std::size_t slot = from; slot < to; ++slot) {
            Threads.Start([this, slot] { Work(Slots[slot]); });
        }
    }

    // With TJobPlan::MostWhenWaiting: twice the workers, once half the jobs since the last look
    // waited and their files are small.
    void LookAtTheWaiting() {
        const std::size_t waited = WaitedSinceLook.exchange(0);
        const std::size_t files = FinishedFiles.load();
        const bool small =
            files > 0 && FinishedBytes.load() / static_cast<std::int64_t>(files) < MoreThreadsBytes;
        if (waited * 2 < WaitingLookEvery || !small) {
            return;
        }
        std::size_t more = 0;
        {
            const std::unique_lock lock = LockSoon(Lock);
            if (Next < Plan.Count && StartedSlots < Plan.MostWhenWaiting) {
                more = std::min<std::size_t>(2 * StartedSlots, Plan.MostWhenWaiting);
            }
        }
        if (more > 0) {
            StartWorkersUpTo(more);
        }
    }

    void Work(TSlot& slot) {
        for (;;) {
            TProgress progress;
            std::size_t index;
            {
                std::unique_lock lock = LockSoon(Lock);
                WorkerWake.wait(lock, [this] {
                    return Ending || Cancelled || Next == Plan.Count ||
                           Next < Printed.load() + MaxAhead;
                });
                if (Ending || Cancelled || Next == Plan.Count) {
                    return;
                }
                index = Next++;
                // Under both locks, so that a stop that comes meanwhile finds the job's progress.
                const std::lock_guard own(slot.Lock);
                slot.Running = &progress;
            }
            const TClock::time_point began = TClock::now();
            TJobResult result;
            try {
                result = Job(index, progress);
            } catch (const std::exception& error) {
                result = {{}, std::string("quarvel-cli: ") + error.what(), false};
            }
            const bool slow = TClock::now() - began >= PromptJob;
            const std::int64_t bytes = Plan.Bytes ? Plan.Bytes(index) : 0;
            if (result.Waited) {
                ++WaitedSinceLook;
            }
            std::size_t notDone;
            {
                // Under the slot's lock, which the progress line holds every one of to count.
                const std::lock_guard own(slot.Lock);
                slot.Running = nullptr;
                slot.Ended.emplace_back(index, std::move(result));
                FinishedBytes += bytes;
                notDone = Plan.Count - ++FinishedFiles;
            }
            const std::size_t unseen = ++EndedUnseen;
            // Out of order, every line goes out at once. In order, once a batch waits, or a
            // job that took long has ended, or no job is left to start; the main thread's tick
            // takes the rest.
            if (!Plan.InOrder || slow || unseen >= PrintBatch || notDone < Slots.size() ||
                Next.load() == Plan.Count) {
                WakeMain();
            }
            try {
                if (notDone + 1 == Plan.AllAtOnceBelow) {
                    bool more;
                    {
                        const std::unique_lock lock = LockSoon(Lock);
                        more = WorthMoreThreads();
                    }
                    if (more) {
                        // The jobs left have just come below the mark: all of them start now.
                        StartWorkersUpTo(Plan.AllAtOnceBelow - 1);
                    }
                }
                if (Plan.MostWhenWaiting > 0 && (Plan.Count - notDone) % WaitingLookEvery == 0) {
                    LookAtTheWaiting();
                }
            } catch (const std::system_error&) {
                // Fewer at once, then: the workers there are take every job the same.
            }
        }
    }

    // Once until the main thread has looked: the jobs that end meanwhile are taken with it.
    void WakeMain() {
        if (MainWoken.exchange(true)) {
            return;
        }
        { const std::unique_lock lock = LockSoon(Lock); }
        MainWake.notify_all();
    }

    // The main thread's part: prints the lines, draws the progress and passes a stop on to the
    // jobs in flight, until every job started has ended and no other will start.
    void Watch() {
        const bool lines = Plan.Progress == TJobPlan::TProgressShow::Lines;
        const auto tick = lines ? std::chrono::milliseconds(2) : std::chrono::milliseconds(250);
        std::string lastProgress;
        for (;;) {
            bool stop = false;
            {
                std::unique_lock lock(Lock);
                MainWake.wait_for(lock, tick, [this] { return MainWoken.load(); });
                MainWoken = false;
                EndedUnseen = 0;
                if (StopRequested() && !Cancelled) {
                    Cancelled = stop = true;
                }
            }
            if (stop) {
                for (TSlot& slot : Slots) {
                    const std::lock_guard own(slot.Lock);
                    if (slot.Running != nullptr) {
                        slot.Running->RequestCancel();
                    }
                }
                WorkerWake.notify_all();
            }
            // Every result ended so far, then those of them that are to print now.
            for (TSlot& slot : Slots) {
                const std::lock_guard own(slot.Lock);
                for (auto& [index, result] : slot.Ended) {
                    Waiting.emplace(index, std::move(result));
                }
                slot.Ended.clear();
            }
            std::vector<TResults::node_type> ready;
            std::size_t printed = Printed.load();
            for (auto at = ToPrint(printed); at != Waiting.end(); at = ToPrint(printed)) {
                ready.push_back(Waiting.extract(at));
                ++printed;
            }
            bool over;
            {
                const std::lock_guard lock(Lock);
                Printed = printed;
                over = printed == Next && (Cancelled || Next == Plan.Count);
            }
            if (!ready.empty()) {
                WorkerWake.notify_all();
            }
            std::string progress;
            if (Plan.Progress != TJobPlan::TProgressShow::None && !over) {
                progress = ProgressText(lines);
            }
            Print(ready);
            if (over) {
                break;
            }
            if (!progress.empty() && (progress != lastProgress || !ready.empty())) {
                DrawProgress(progress, lines);
                lastProgress = progress;
            }
        }
        if (Plan.Progress == TJobPlan::TProgressShow::Terminal) {
            ClearProgress();
        }
    }

    // The lines of the results in order; those on standard output that follow one another go
    // out in one write, as a run over many small files has many of them ready at each wake.
    void Print(const std::vector<TResults::node_type>& ready) {
        std::string out;
        const auto writeOut = [&out] {
            if (!out.empty()) {
                WriteOut(out);
                out.clear();
            }
        };
        for (const TResults::node_type& node : ready) {
            const TJobResult& result = node.mapped();
            (result.Done ? Summary.Done : Summary.NotDone) += 1;
            if (!result.Out.empty()) {
                out += (out.empty() ? "" : "\n") + result.Out;
            }
            if (!result.Error.empty()) {
                writeOut();
                WriteError(result.Error);
            }
        }
        writeOut();
    }

    // The result to print next, of the printed first ones, if it has come.
    TResults::iterator ToPrint(std::size_t printed) {
        return Plan.InOrder ? Waiting.find(printed) : Waiting.begin();
    }

    // The progress line as it stands: every slot held at once, so that a job that ends meanwhile
    // is counted once, in its slot or among the finished.
    std::string ProgressText(bool raw) {
        std::vector<std::unique_lock<std::mutex>> held;
        held.reserve(Slots.size());
        for (TSlot& slot : Slots) {
            held.emplace_back(slot.Lock);
        }
        std::int64_t done = FinishedBytes.load();
        const std::size_t files = FinishedFiles.load();
        bool undoing = false;
        for (TSlot& slot : Slots) {
            if (slot.Running == nullptr) {
                continue;
            }
            if (slot.Running->Phase() == TProgress::TPhase::Working) {
                done += slot.Running->Done();
            } else {
                undoing = true;
            }
        }
        held.clear();
        bool cancelled;
        {
            const std::lock_guard lock(Lock);
            cancelled = Cancelled;
        }
        const double seconds = std::chrono::duration<double>(TClock::now() - Started).count();
        const double speed = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        std::string text = std::to_string(files) + "/" + std::to_string(Plan.Count) +
                           " archivos, " + ByteText(static_cast<double>(done)) + " de " +
                           ByteText(static_cast<double>(Plan.TotalBytes));
        if (undoing || cancelled) {
            text += ", deshaciendo lo empezado";
        } else if (speed > 0 && seconds >= 0.5) {
            text += ", " + ByteText(speed) + "/s";
            if (done < Plan.TotalBytes) {
                text +=
                    ", quedan " + DurationText(static_cast<double>(Plan.TotalBytes - done) / speed);
            }
        }
        if (raw) {
            text = "progreso " + std::to_string(files) + " " + std::to_string(Plan.Count) + " " +
                   std::to_string(done) + " " + std::to_string(Plan.TotalBytes) + ": " + text;
        }
        return text;
    }

    const TJobPlan& Plan;
    const TJob& Job;
    TClock::time_point Started;

    std::mutex Lock;
    std::condition_variable WorkerWake, MainWake;
    // Under Lock.
    std::atomic<std::size_t> Next = 0;  // the next job to start; read alone by a worker's wake
    std::size_t StartedSlots = 0;       // the slots of the workers started, from the first
    bool Cancelled = false;
    bool Ending = false;  // the workers are to return
    // The jobs that have printed their lines; in order, those before this one. Written under
    // Lock, read alone by the workers.
    std::atomic<std::size_t> Printed = 0;
    std::atomic<bool> MainWoken = false;  // told of results since it last looked
    std::atomic<std::size_t> EndedUnseen = 0;
    std::atomic<std::size_t> WaitedSinceLook = 0;  // jobs that waited, since the last look
    // Of the jobs ended; written under the ending job's slot lock.
    std::atomic<std::int64_t> FinishedBytes = 0;
    std::atomic<std::size_t> FinishedFiles = 0;
    std::vector<TSlot> Slots;
    // The main thread's own.
    TResults Waiting;  // results taken from the slots, not printed yet
    TJobSummary Summary;
    // Last, so that the workers are stopped and joined before the state above goes.
    TThreads Threads;
};

}  // namespace

unsigned MostAtOnce(const TJobPlan& plan) {
    std::size_t most = std::max(plan.Workers, plan.MostWhenWaiting);
    if (plan.AllAtOnceBelow > 0) {
        most = std::max(most, plan.AllAtOnceBelow - 1);
    }
    return static_cast<unsigned>(
        std::clamp<std::size_t>(plan.Count, 1, std::max<std::size_t>(most, 1)));
}

TJobSummary RunJobs(const TJobPlan& plan, const TJob& job) {
    TRunner runner(plan, job);
    return runner.Run();
}

TJobPlan::TProgressShow ChosenProgressShow() {
    const char* lines = std::getenv(ProgressLinesVariable);
    if (lines != nullptr && std::string(lines) == "1") {
        return TJobPlan::TProgressShow::Lines;
    }
    // Through a pipe the lines reach the terminal, if they do, when the other program writes
    // them, and they would land in the middle of the progress line.
    return ErrorIsTerminal() && !OutputIsPipe() ? TJobPlan::TProgressShow::Terminal
                                                : TJobPlan::TProgressShow::None;
}
