#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sha1.h"

inline constexpr std::size_t MiB = std::size_t{1} << 20;
// The in-memory rows work on this much data, enough to leave every cache behind.
inline constexpr std::size_t BufferSize = 64 * MiB;

// Fills with a fixed pseudo-random stream, so each run measures the same bytes.
void FillRandom(std::uint8_t* data, std::size_t size, std::uint64_t seed);
std::vector<std::uint8_t> RandomBuffer(std::size_t size, std::uint64_t seed);

// The SHA-1 digest of a fixed password: the key the commands would use.
TSHA1Digest BenchKey();

enum class TTiming {
    WallClock,  // the whole body of the benchmark loop
    Manual,     // what the body passes to State::SetIterationTime
};

// Registers a benchmark timed by the wall clock, or by its own wall-clock measurement: the file
// rows must be, and the rest are too so that every ratio divides like by like.
template <class Body>
benchmark::internal::Benchmark* AddBenchmark(const std::string& name, Body&& body,
                                             TTiming timing = TTiming::WallClock) {
    auto* added = benchmark::RegisterBenchmark(name.c_str(), std::forward<Body>(body));
    return timing == TTiming::WallClock ? added->UseRealTime() : added->UseManualTime();
}

// Each registers its benchmarks and the table rows that compare them.
void RegisterTwofishRows();
void RegisterSHA1Rows();
void RegisterFileRows();
// quarvel-cli as a process (cli_rows.cpp).
void RegisterCliRows();
// The first argument that makes quarvel_bench the parent of a program whose peak memory a
// quarvel-cli row takes: "--peak-of-child REPORT PROGRAM ARGS...", which forks PROGRAM and
// writes its peak resident size in KiB to REPORT. Returns PROGRAM's exit status.
inline constexpr const char* PeakOfChildFlag = "--peak-of-child";
int RunPeakOfChild(int argc, char** argv);

// The first argument that makes quarvel_bench the child of a peak-memory row.
inline constexpr const char* PeakMemoryChildFlag = "--peak-memory-child";
// The child side of a peak-memory row: runs one command ("hash" or "encrypt") on path in this
// fresh process and prints its peak resident size in KiB. Returns the exit status.
int RunPeakMemoryChild(const std::string& command, const std::string& path);
