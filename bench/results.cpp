/*
 * Gathers benchmark results and turns them into the closing table. AddTableRow fills a
 * process-wide list of rows, ReportRuns files each repetition under its benchmark's name, and
 * PrintTable joins the two by that name once the runs are over. A name in a row must therefore
 * equal the benchmark's function name exactly, or that side counts as not run.
 */
#include "results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>

namespace {

// Built on the first call, so rows can be added whatever the order of static initialization. The
// table keeps the order of registration.
std::vector<TTableRow>& TableRows() {
    static std::vector<TTableRow> rows;
    return rows;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Throughput comes in bytes per second and peaks in KiB, so 1536 prints as "1.5 MiB peak".
std::string FormatValue(double value, TRowMeasure measure) {
    if (measure == TRowMeasure::Throughput) {
        return Fixed(value / 1e6, 1) + " MB/s";
    }
    return Fixed(value / 1024, 1) + " MiB peak";
}

// "model (sha_ni: yes, avx2: no)", the processor facts that decide which code paths run.
std::string ProcessorLine() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model = "unknown processor";
    std::set<std::string> flags;
    // Stops after the first flags line, so the first processor listed speaks for the machine.
    // Without such a line the whole file is read and both features show as "no".
    while (std::getline(cpuinfo, line) && flags.empty()) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::istringstream value(line.substr(colon + 1));
        if (line.rfind("model name", 0) == 0) {
            std::getline(value >> std::ws, model);
        } else if (line.rfind("flags", 0) == 0) {
            for (std::string flag; value >> flag;) {
                flags.insert(flag);
            }
        }
    }
    auto has = [&](const char* flag) { return flags.count(flag) != 0 ? "yes" : "no"; };
    return model + " (sha_ni: " + has("sha_ni") + ", avx2: " + has("avx2") + ")";
}

// The first pass finds the widest cell of each column, the second pads to it plus two spaces. The
// last cell of a line gets no padding, so lines carry no trailing blanks.
void PrintColumns(std::ostream& out, const std::vector<std::vector<std::string>>& lines) {
    std::vector<std::size_t> widths;
    for (const auto& cells : lines) {
        widths.resize(std::max(widths.size(), cells.size()));
        for (std::size_t i = 0; i < cells.size(); ++i) {
            widths[i] = std::max(widths[i], cells[i].size());
        }
    }
    for (const auto& cells : lines) {
        std::string text;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            text += cells[i];
            if (i + 1 < cells.size()) {
                text += std::string(widths[i] - cells[i].size() + 2, ' ');
            }
        }
        out << text << '\n';
    }
}

// One side of a table row, as far as it ran.
struct TSide {
    bool ran = false;
    std::string error;
    double value = 0;
    std::size_t repetitions = 0;
    std::string name;
};

// A clean run beats a failed one; then the faster, or the smaller peak; or, picking the worst,
// the slower or the larger peak.
bool Beats(const TSide& a, const TSide& b, TRowMeasure measure, TReferencePick pick) {
    if (a.error.empty() != b.error.empty()) {
        return a.error.empty();
    }
    const bool better = measure == TRowMeasure::Throughput ? a.value > b.value : a.value < b.value;
    // Equal values beat each other under neither pick, so the reference listed first keeps its
    // place. With 400 and 500 MB/s, Best takes 500 and Worst 400.
    return pick == TReferencePick::Best ? better : !better && a.value != b.value;
}

// The middle value, or the mean of the two middle ones; 0 for none.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    // Sorts its own copy, leaving the caller's order alone. For 4, 1, 3, 2 the middle index is 2
    // and the result (2 + 3) / 2 = 2.5.
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

void AddTableRow(TTableRow row) {
    TableRows().push_back(std::move(row));
}

void TTableReporter::ReportRuns(const std::vector<Run>& runs) {
    std::vector<Run> shown;
    for (const Run& run : runs) {
        // Aggregates such as the mean and standard deviation arrive as runs too; kept, they would
        // enter the median as if they were samples.
        if (run.run_type != Run::RT_Iteration) {
            continue;
        }
        // Creating the entry is what later marks the benchmark as having run, even if it only
        // yields an error. Entries build up over calls, so repetitions may arrive in any grouping.
        TResult& result = Results[run.run_name.function_name];
        if (run.error_occurred) {
            // One failed repetition marks the whole benchmark failed, whatever rates the others
            // gave; the last message is kept.
            result.error = run.error_message;
        } else if (const auto peak = run.counters.find(PeakMemoryCounter);
                   peak != run.counters.end()) {
            result.peakKiB = std::max(result.peakKiB, peak->second.value);
        } else if (const auto rate = run.counters.find("bytes_per_second");
                   rate != run.counters.end()) {
            result.bytesPerSecond.push_back(rate->second.value);
        }
        shown.push_back(run);
    }
    if (!shown.empty()) {
        ConsoleReporter::ReportRuns(shown);
    }
}

bool TTableReporter::PrintTable(std::ostream& out) const {
    // Nothing ran, for instance when only the names were listed: no table, and no failure.
    if (Results.empty()) {
        return true;
    }
    auto side = [&](const std::string& name, TRowMeasure measure) {
        TSide found;
        found.name = name;
        if (const auto result = Results.find(name); result != Results.end()) {
            found.ran = true;
            found.error = result->second.error;
            const auto& rates = result->second.bytesPerSecond;
            found.value =
                measure == TRowMeasure::Throughput ? Median(rates) : result->second.peakKiB;
            found.repetitions = measure == TRowMeasure::Throughput ? rates.size() : 1;
        }
        return found;
    };
    auto cell = [](const TSide& s, TRowMeasure measure) -> std::string {
        if (!s.ran) {
            return "not run";
        }
        return s.error.empty() ? FormatValue(s.value, measure) : "failed";
    };

    int metCount = 0, targetCount = 0;
    std::vector<std::vector<std::string>> lines = {
        {"Work", "Quarvel", "Reference", "(which)", "Reps", "Ratio", "Target", "Met"}};
    for (const TTableRow& row : TableRows()) {
        const TSide ours = side(row.ours, row.measure);
        TSide reference;
        for (const std::string& name : row.references) {
            const TSide candidate = side(name, row.measure);
            // The first reference that ran is taken, and later ones must beat it. A failed one
            // stays only if no other that ran was clean.
            if (candidate.ran &&
                (!reference.ran || Beats(candidate, reference, row.measure, row.pick))) {
                reference = candidate;
            }
        }
        if (!ours.ran && !reference.ran) {
            continue;
        }

        // The check for positive values also keeps the division below from a zero reference, which
        // is what a side without any rates has.
        const bool measured = ours.ran && reference.ran && ours.error.empty() &&
                              reference.error.empty() && ours.value > 0 && reference.value > 0;
        const bool throughput = row.measure == TRowMeasure::Throughput;
        double ratio = 0;
        if (measured) {
            ratio =
                throughput ? ours.value / reference.value : (ours.value - reference.value) / 1024;
        }
        // An unmeasured row has ratio 0, which would pass as good for peak memory, so the cases
        // below test measured before good.
        const bool good = throughput ? ratio >= row.target : std::abs(ratio) <= row.target;
        std::string met;
        if (row.target == 0) {
            met = "info";
        } else if (!ours.ran || !reference.ran) {
            met = "half run";  // filtered out on one side: nothing to compare
        } else if (!row.counted) {
            met = !measured ? "FAILED" : good ? "info: yes" : "info: no";
        } else {
            // Counted before the outcome is known, so a failed row lowers the score, while a
            // half-run one stays out of it.
            ++targetCount;
            if (!measured) {
                met = "FAILED";
            } else if (good) {
                met = "yes";
                ++metCount;
            } else {
                met = "NO";
            }
        }
        const std::size_t repetitions =
            ours.ran && reference.ran ? std::min(ours.repetitions, reference.repetitions) : 0;
        // The reference shows as the part after its last slash, "OpenSSL" for "SHA1/8KiB/OpenSSL".
        // Without a slash, rfind gives npos, adding 1 wraps to 0, and the whole name is shown.
        lines.push_back({row.work, cell(ours, row.measure), cell(reference, row.measure),
                         reference.ran ? reference.name.substr(reference.name.rfind('/') + 1) : "",
                         repetitions > 0 ? std::to_string(repetitions) : "-",
                         !measured    ? "-"
                         : throughput ? Fixed(ratio, 3)
                                      : (ratio >= 0 ? "+" : "") + Fixed(ratio, 1) + " MiB",
                         row.target == 0 ? "-"
                         : throughput    ? ">= " + Fixed(row.target, 2)
                                         : "within " + Fixed(row.target, 1) + " MiB",
                         met});
    }

    out << "\nQuarvel against the reference libraries, " << ProcessorLine() << "\n"
        << "Median over the repetitions of each benchmark (Reps: the fewer of the two sides), "
           "wall clock;\nMB/s is 10^6 bytes per second. Peak memory: one run each.\n\n";
    PrintColumns(out, lines);
    out << "\n" << metCount << " of " << targetCount << " targets met.\n";
    bool clean = true;
    // Goes through all results rather than the rows, so a failed reference that was passed over
    // for a clean one is still listed and still makes the return value false.
    for (const auto& [name, result] : Results) {
        if (!result.error.empty()) {
            out << "failed: " << name << ": " << result.error << "\n";
            clean = false;
        }
    }
    return clean;
}
