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

// Registers a benchmark timed by the wall clock: the file rows must be, and the rest are too so
// that every ratio divides like by like.
template <class Body>
benchmark::internal::Benchmark* AddBenchmark(const std::string& name, Body&& body) {
    return benchmark::RegisterBenchmark(name.c_str(), std::forward<Body>(body))->UseRealTime();
}

// Each registers its benchmarks and the table rows that compare them.
void RegisterTwofishRows();
void RegisterSHA1Rows();
