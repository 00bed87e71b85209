#include "workload.h"

#include <algorithm>
#include <cstring>

namespace {

// SplitMix64: fast, and good enough that no cipher or hash sees a pattern.
std::uint64_t NextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
}

}  // namespace

void FillRandom(std::uint8_t* data, std::size_t size, std::uint64_t seed) {
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = NextRandom(state);
        std::memcpy(data + i, &word, std::min<std::size_t>(8, size - i));
    }
}

std::vector<std::uint8_t> RandomBuffer(std::size_t size, std::uint64_t seed) {
    std::vector<std::uint8_t> buffer(size);
    FillRandom(buffer.data(), size, seed);
    return buffer;
}

TSHA1Digest BenchKey() {
    static const char password[] = "correct horse battery staple";
    TSHA1Context context;
    SHA1Init(context);
    SHA1Update(context, password, sizeof password - 1);
    TSHA1Digest key;
    SHA1Final(context, key);
    return key;
}
