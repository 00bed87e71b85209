#pragma once

#include <benchmark/benchmark.h>

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

// The counter, in KiB, that a peak-memory benchmark sets instead of a byte count.
inline constexpr const char* PeakMemoryCounter = "peak_KiB";

enum class TRowMeasure { Throughput, PeakMemory };

// One line of the closing table: a benchmark of Quarvel's against the best of its references.
// Throughput rows divide our bytes per second by the reference's; peak-memory rows divide the
// reference's peak by ours, so on both a ratio of 1 or more is good.
struct TTableRow {
    std::string work;
    std::string ours;
    std::vector<std::string> references;
    double target = 0;  // 0: shown for information, no target
    TRowMeasure measure = TRowMeasure::Throughput;
};

void AddTableRow(TTableRow row);

// Shows every repetition the way the console reporter does, and keeps per benchmark what the
// table needs: the best throughput over the repetitions (noise only ever slows a run down), the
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
        double bestBytesPerSecond = 0;
        double peakKiB = 0;
        std::string error;
    };
    std::map<std::string, TResult> Results;
};
