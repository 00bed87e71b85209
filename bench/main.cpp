// quarvel_bench: Quarvel's cipher, hash and file commands measured beside OpenSSL, Botan 2 and
// libgcrypt in one run, then a table of the ratios against their targets. Only ratios from the
// same run mean anything; absolute speeds change from machine to machine and run to run.
//
//   make bench                                   everything, built in Release (build-bench)
//   scripts/bench build-bench [flags]            the same build run again, with the flags below
//   build-bench/bench/quarvel_bench --benchmark_filter=Twofish          one group of rows
//   build-bench/bench/quarvel_bench --benchmark_filter='Twofish/CBCDecrypt'
//   build-bench/bench/quarvel_bench --benchmark_filter=SHA1/8KiB
//   build-bench/bench/quarvel_bench --benchmark_filter=File             file rows (temp files)
//   build-bench/bench/quarvel_bench --benchmark_filter=PeakMemory       rewrites 4 GiB twice
//   build-bench/bench/quarvel_bench --benchmark_filter='CLI|FileHash/1GiB/in'  quarvel-cli rows
//   ... --benchmark_repetitions=3 --benchmark_min_time=0.1              quicker, noisier
//   ... --benchmark_list_tests                                           every benchmark name
//
// Names are GROUP/VARIANT/IMPLEMENTATION; the table shows the rows of which something ran. Each
// benchmark runs ten times by default, the repetitions of all benchmarks shuffled together, and
// the table divides the medians of the two sides.
// The file rows write their files under $TMPDIR (else /tmp), the rows of cached files on
// /dev/shm, and remove them at the end, also when the run fails or is interrupted. The exit status
// is 1 when a benchmark failed, for instance when one of our routines gave output that differs from
// the reference library's; a missed target only shows in the table.

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "results.h"
#include "workload.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == PeakMemoryChildFlag) {
        return RunPeakMemoryChild(argv[2], argv[3]);
    }
    if (argc >= 2 && std::string(argv[1]) == PeakOfChildFlag) {
        return RunPeakOfChild(argc, argv);
    }

    // Defaults first, so the same flags given on the command line win. The repetitions of all
    // benchmarks run in a shuffled order, so that load from elsewhere on the machine falls on
    // both sides of a ratio alike rather than on whichever ran at the time.
    static char repetitions[] = "--benchmark_repetitions=10";
    static char minTime[] = "--benchmark_min_time=0.3";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args = {argv[0], repetitions, minTime, interleave};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }

    RegisterTwofishRows();
    RegisterSHA1Rows();
    RegisterFileRows();
    RegisterCliRows();

    TTableReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                  : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool clean = reporter.PrintTable(std::cout);
    benchmark::Shutdown();
    return clean ? 0 : 1;
}
