#pragma once

// The job queue: one job per file, run on a fixed number of worker threads. Each job's lines are
// printed as soon as it ends, or, for a list whose order is the files' (hash), as soon as the
// jobs before it have printed theirs. The main thread prints, draws the progress line and hears
// what stops a run (StopRequested: a signal, a standard output that fails), which cancels every
// job in flight and starts no other.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "progress.h"

struct TJobResult {
    // Printed on standard output, then on standard error, when not empty; each may hold several
    // lines.
    std::string Out;
    std::string Error;
    // The job did what was asked of it; a job that did not makes the exit status 1.
    bool Done = false;
    // The job waited for the disk's flushes for much of its time rather than working: more jobs
    // at once hide the waits (TJobPlan::MostWhenWaiting).
    bool Waited = false;
};

// One job: runs on a worker thread, reports into progress and stops when it asks for a cancel.
using TJob = std::function<TJobResult(std::size_t index, TProgress& progress)>;

struct TJobPlan {
    std::size_t Count = 0;
    // The jobs that run at once.
    unsigned Workers = 1;
    // Once the jobs not yet ended are fewer than this, every one of them runs at once, however
    // many Workers says; 0: never. A file's chain runs on one core, so files a few more than the
    // cores would otherwise end in a second wave of a few, the other cores idle: 16 files of the
    // same size on 15 workers took twice as long as 15. All at once, their chains share the cores
    // and end together. Stops short of all-at-once for many more files, which would hold a
    // file's buffers each.
    std::size_t AllAtOnceBelow = 0;
    // While the files are small and most jobs say they waited for the disk's flushes
    // (TJobResult::Waited), more of them run at once, up to this many; 0: never. 1000 files of
    // 4 KiB on a disk (ext4) took 0.35, 0.33 and 0.34 s on 15, 30 and 60 jobs with the machine
    // otherwise idle, and 0.83, 0.76 and 0.65 s with every core busy besides; yet up to four
    // times the cores, rather than twice, made the run 13 % slower (0.39 s against 0.35, in turn,
    // medians of 11); in memory, where no flush waits, 15 took 0.10 s and 30 took 0.25 s.
    unsigned MostWhenWaiting = 0;
    // The bytes of every job together, for the progress line; a job's own progress counts
    // towards them while it runs, and its Bytes once it is done.
    std::int64_t TotalBytes = 0;
    std::function<std::int64_t(std::size_t index)> Bytes;
    // The lines in the order of the jobs. Otherwise each job's lines go out the moment it ends,
    // so that what a rewrite did is on the output before another job can be lost with the
    // process.
    bool InOrder = true;
    // The progress line on standard error: drawn in place on a terminal, or as lines of their
    // own (see ProgressLines), or not at all.
    enum class TProgressShow { None, Terminal, Lines } Progress = TProgressShow::None;
};

struct TJobSummary {
    std::size_t Done = 0;
    std::size_t NotDone = 0;
    // Jobs never started, because the run was stopped.
    std::size_t NotStarted = 0;
    bool Interrupted = false;
};

TJobSummary RunJobs(const TJobPlan& plan, const TJob& job);

// The jobs of plan that run at once at the most.
unsigned MostAtOnce(const TJobPlan& plan);

// The environment variable that makes the progress line a line of its own on standard error,
// written whenever its figures change, terminal or not, each line starting with the raw figures:
// "progreso FILES_DONE FILES BYTES_DONE BYTES: ", then the line a terminal shows. Tests read it
// to act once work has started; nothing else about a run changes.
inline constexpr char ProgressLinesVariable[] = "QUARVEL_CLI_PROGRESS_LINES";

// How plan.Progress is chosen: the variable set to 1, else a terminal on standard error when
// standard output goes to no pipe.
TJobPlan::TProgressShow ChosenProgressShow();
