#pragma once

// What the harnesses share: the one way a mismatch is reported, and the Twofish key the
// reference cipher is given for a key of the library's.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using TFuzzBytes = std::vector<std::uint8_t>;

// A mismatch aborts: libFuzzer reports the abort as a crash and saves the input in an artifact.
inline void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "quarvel fuzz: %s\n", what);
        std::abort();
    }
}

// Whole records are compared byte for byte, padding included: the library's records have none.
template <typename T>
bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <typename T>
bool AllZero(const T& record) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// The library takes keys of 1 .. 32 bytes and extends them with zero bytes to the next Twofish
// key size; Botan takes the sizes themselves only.
inline TFuzzBytes ZeroExtendedTwofishKey(const TFuzzBytes& key) {
    TFuzzBytes extended = key;
    extended.resize(key.size() <= 16 ? 16 : key.size() <= 24 ? 24 : 32, 0);
    return extended;
}
