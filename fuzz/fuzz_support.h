#pragma once

// What the harnesses add to the tests' support: the one way a mismatch is reported, and the
// Twofish key the reference cipher is given for a key of the library's.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testsupport.h"

// A mismatch aborts: libFuzzer reports the abort as a crash and saves the input in an artifact.
inline void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "quarvel fuzz: %s\n", what);
        std::abort();
    }
}

// Whole records are compared byte for byte, padding included: the library's records have none.
template <typename T>
bool SameRecord(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The library takes keys of 1 .. 32 bytes and extends them with zero bytes to the next Twofish
// key size; Botan takes the sizes themselves only.
inline TBytes ZeroExtendedTwofishKey(const TBytes& key) {
    TBytes extended = key;
    extended.resize(key.size() <= 16 ? 16 : key.size() <= 24 ? 24 : 32, 0);
    return extended;
}
