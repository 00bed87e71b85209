#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Rotations by (count mod 32) bit positions; one rotate instruction, no branch on the count.
// Inline, since they run in every step of SHA-1 and every round of Twofish.
inline std::uint32_t LRot32(std::uint32_t word, std::uint8_t count) {
    return std::rotl(word, count & 31);
}
inline std::uint32_t RRot32(std::uint32_t word, std::uint8_t count) {
    return std::rotr(word, count & 31);
}

// out[i] := in1[i] XOR in2[i] for i = 0 .. count - 1, in increasing order, each input byte read
// before the output byte at that position is written: out may be the very same block as in1 or
// in2 (a shifted overlap is not supported). A count of 0 or less writes nothing.
void XorBlock(const void* in1, const void* in2, void* out, std::int32_t count);

// Overwrites count bytes with zeros in a way the optimiser cannot drop, also when the memory is a
// local or a record that nobody reads again. Every secret the library leaves behind (keys, key
// schedules, message words, hash state) is cleared through this one routine.
void SecureZero(void* memory, std::size_t count);
