#pragma once

#include <benchmark/benchmark.h>

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

// The counter, in KiB, that a peak-memory benchmark sets instead of a byte count.
inline constexpr const char* PeakMemoryCounter = "peak_KiB";

enum class TRowMeasure { Throughput, PeakMemory };

// Which of a row's references it is measured against: the best, for "as fast as the fastest
// library"; or the worst, for "within a margin of the larger of two times" (the slowest of the
// two speeds).
enum class TReferencePick { Best, Worst };

// One line of the closing table: a benchmark of Quarvel's against one of its references.
// Throughput rows divide our bytes per second by the reference's, and a ratio of at least the
// target is good. Peak-memory rows take our peak less the reference's, in MiB, and a difference
// of at most the target either way is good: memory that stays the same whatever the file's size.
struct TTableRow {
    std::string work;
    std::string ours;
    std::vector<std::string> references;
    double target = 0;  // 0: shown for information, no target
    TRowMeasure measure = TRowMeasure::Throughput;
    TReferencePick pick = TReferencePick::Best;
    // False: the target is shown and judged, but not counted among the targets met.
    bool counted = true;
};

void AddTableRow(TTableRow row);

// Shows every repetition the way the console reporter does, and keeps per benchmark what the
// table needs: the throughput of every repetition, of which the table takes the median, the
// peak-memory counter and any error.
class TTableReporter : public benchmark::ConsoleReporter {
  public:
    using ConsoleReporter::ConsoleReporter;
    void ReportRuns(const std::vector<Run>& runs) override;

    // Prints the rows of which at least one side ran, nothing when no benchmark ran. False when a
    // benchmark of a printed row failed; a missed target is printed as such but is not a failure of
    // the run.
    bool PrintTable(std::ostream& out) const;

  private:
    struct TResult {
        std::vector<double> bytesPerSecond;  // one per repetition
        double peakKiB = 0;
        std::string error;
    };
    std::map<std::string, TResult> Results;
};
