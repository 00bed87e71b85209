#include "jobs.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "console.h"
#include "filelayer.h"

namespace {

using TClock = std::chrono::steady_clock;

// Jobs are started at most this far ahead of the first one whose lines are not printed yet, so
// that the lines kept waiting stay few however many files there are.
constexpr std::size_t MaxAhead = 1024;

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
        : Plan(plan), Job(job), Slots(plan.Workers, nullptr) {}

    TJobSummary Run() {
        Started = TClock::now();
        {
            std::vector<std::jthread> workers;
            for (unsigned w = 0; w < Plan.Workers; ++w) {
                workers.emplace_back([this, w] { Work(w); });
            }
            Watch();
        }
        TJobSummary summary = Summary;
        summary.NotStarted = Plan.Count - Next;
        summary.Interrupted = Cancelled;
        return summary;
    }

  private:
    void Work(unsigned slot) {
        for (;;) {
            TProgress progress;
            std::size_t index;
            {
                std::unique_lock lock(Lock);
                WorkerWake.wait(lock, [this] {
                    return Cancelled || Next == Plan.Count || Next < Printed + MaxAhead;
                });
                if (Cancelled || Next == Plan.Count) {
                    return;
                }
                index = Next++;
                Slots[slot] = &progress;
            }
            TJobResult result;
            try {
                result = Job(index, progress);
            } catch (const std::exception& error) {
                result = {{}, std::string("quarvel-cli: ") + error.what(), false};
            }
            {
                const std::lock_guard lock(Lock);
                Slots[slot] = nullptr;
                FinishedBytes += Plan.Bytes ? Plan.Bytes(index) : 0;
                ++FinishedFiles;
                Results.emplace(index, std::move(result));
            }
            MainWake.notify_all();
        }
    }

    // The main thread's part: prints the lines, draws the progress and passes a stop on to the
    // jobs in flight, until every job started has ended and no other will start.
    void Watch() {
        const bool lines = Plan.Progress == TJobPlan::TProgressShow::Lines;
        const auto tick = lines ? std::chrono::milliseconds(2) : std::chrono::milliseconds(250);
        std::string lastProgress;
        for (;;) {
            std::vector<TJobResult> ready;
            bool over;
            std::string progress;
            {
                std::unique_lock lock(Lock);
                MainWake.wait_for(lock, tick, [this] { return Ready(); });
                if (StopRequested() && !Cancelled) {
                    Cancelled = true;
                    for (TProgress* running : Slots) {
                        if (running != nullptr) {
                            running->RequestCancel();
                        }
                    }
                    WorkerWake.notify_all();
                }
                for (auto at = ToPrint(); at != Results.end(); at = ToPrint()) {
                    ready.push_back(std::move(at->second));
                    Results.erase(at);
                    ++Printed;
                }
                if (!ready.empty()) {
                    WorkerWake.notify_all();
                }
                over = Printed == Next && (Cancelled || Next == Plan.Count);
                if (Plan.Progress != TJobPlan::TProgressShow::None && !over) {
                    progress = ProgressText(lines);
                }
            }
            for (const TJobResult& result : ready) {
                (result.Done ? Summary.Done : Summary.NotDone) += 1;
                if (!result.Out.empty()) {
                    WriteOut(result.Out);
                }
                if (!result.Error.empty()) {
                    WriteError(result.Error);
                }
            }
            if (over) {
                break;
            }
            if (!progress.empty() && (progress != lastProgress || !ready.empty())) {
                DrawProgress(progress, lines);
                lastProgress = progress;
            }
        }
        {
            // Workers still waiting for a job learn that none will come.
            const std::lock_guard lock(Lock);
            Cancelled = Cancelled || Next < Plan.Count;
        }
        WorkerWake.notify_all();
        if (Plan.Progress == TJobPlan::TProgressShow::Terminal) {
            ClearProgress();
        }
    }

    // Under Lock: the result to print next, if it has come.
    std::map<std::size_t, TJobResult>::iterator ToPrint() {
        return Plan.InOrder ? Results.find(Printed) : Results.begin();
    }
    bool Ready() { return ToPrint() != Results.end(); }

    // Under Lock.
    std::string ProgressText(bool raw) const {
        std::int64_t done = FinishedBytes;
        bool undoing = false;
        for (const TProgress* running : Slots) {
            if (running == nullptr) {
                continue;
            }
            if (running->Phase() == TProgress::TPhase::Working) {
                done += running->Done();
            } else {
                undoing = true;
            }
        }
        const double seconds = std::chrono::duration<double>(TClock::now() - Started).count();
        const double speed = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        std::string text = std::to_string(FinishedFiles) + "/" + std::to_string(Plan.Count) +
                           " archivos, " + ByteText(static_cast<double>(done)) + " de " +
                           ByteText(static_cast<double>(Plan.TotalBytes));
        if (undoing || Cancelled) {
            text += ", deshaciendo lo empezado";
        } else if (speed > 0 && seconds >= 0.5) {
            text += ", " + ByteText(speed) + "/s";
            if (done < Plan.TotalBytes) {
                text +=
                    ", quedan " + DurationText(static_cast<double>(Plan.TotalBytes - done) / speed);
            }
        }
        if (raw) {
            text = "progreso " + std::to_string(FinishedFiles) + " " + std::to_string(Plan.Count) +
                   " " + std::to_string(done) + " " + std::to_string(Plan.TotalBytes) + ": " + text;
        }
        return text;
    }

    const TJobPlan& Plan;
    const TJob& Job;
    TClock::time_point Started;

    std::mutex Lock;
    std::condition_variable WorkerWake, MainWake;
    // Under Lock.
    std::size_t Next = 0;  // the next job to start
    // The jobs that have printed their lines; in order, those before this one.
    std::size_t Printed = 0;
    std::map<std::size_t, TJobResult> Results;
    std::vector<TProgress*> Slots;  // the progress of each worker's job in flight
    std::int64_t FinishedBytes = 0;
    std::size_t FinishedFiles = 0;
    bool Cancelled = false;
    // The main thread's own.
    TJobSummary Summary;
};

}  // namespace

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
