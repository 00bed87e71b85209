#include "processor.h"

#include <cstring>

// g++ and clang (Linux and mingw) read CPUID through <cpuid.h>, MSVC through <intrin.h>.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define QUARVEL_CPUID_GNU 1
#elif defined(_M_X64)
#include <intrin.h>
#define QUARVEL_CPUID_MSVC 1
#endif

namespace {

struct TCpuidLeaf {
    unsigned EAX = 0, EBX = 0, ECX = 0, EDX = 0;
};

// Leaf and subleaf of CPUID; all zero when the processor does not have that leaf, so every
// feature read from it is absent.
TCpuidLeaf Cpuid(unsigned leaf, unsigned subleaf) {
    TCpuidLeaf r;
#if defined(QUARVEL_CPUID_GNU)
    // __get_cpuid_count checks the highest leaf itself and fails beyond it.
    if (__get_cpuid_count(leaf, subleaf, &r.EAX, &r.EBX, &r.ECX, &r.EDX) == 0) {
        r = {};
    }
#elif defined(QUARVEL_CPUID_MSVC)
    // The highest leaf of the range the leaf is in: basic leaves, or extended from 0x80000000.
    int regs[4];
    __cpuid(regs, static_cast<int>(leaf & 0x80000000u));
    if (static_cast<unsigned>(regs[0]) >= leaf) {
        __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
        r = {static_cast<unsigned>(regs[0]), static_cast<unsigned>(regs[1]),
             static_cast<unsigned>(regs[2]), static_cast<unsigned>(regs[3])};
    }
#else
    (void)leaf;
    (void)subleaf;
#endif
    return r;
}

bool Bit(unsigned word, int bit) {
    return (word >> bit & 1u) != 0;
}

}  // namespace

bool ProcessorHas(TProcessorFeature feature) {
    // Read once: the answers cannot change while the program runs.
    static const TCpuidLeaf leaf1 = Cpuid(1, 0);
    static const TCpuidLeaf leaf7 = Cpuid(7, 0);
    switch (feature) {
        case TProcessorFeature::SSSE3:
            return Bit(leaf1.ECX, 9);
        case TProcessorFeature::SSE41:
            return Bit(leaf1.ECX, 19);
        case TProcessorFeature::BMI1:
            return Bit(leaf7.EBX, 3);
        case TProcessorFeature::BMI2:
            return Bit(leaf7.EBX, 8);
        case TProcessorFeature::SHA:
            return Bit(leaf7.EBX, 29);
    }
    return false;
}

TProcessorIdentity ProcessorIdentity() {
    TProcessorIdentity identity{};
    const TCpuidLeaf vendor = Cpuid(0, 0);
    // The vendor text is the bytes of EBX, EDX and ECX in that order, each little-endian.
    const unsigned vendorWords[3] = {vendor.EBX, vendor.EDX, vendor.ECX};
    for (int w = 0; w < 3; ++w) {
        for (int b = 0; b < 4; ++b) {
            identity.Vendor[4 * w + b] = static_cast<char>(vendorWords[w] >> (8 * b) & 0xFF);
        }
    }
    const unsigned signature = Cpuid(1, 0).EAX;
    const unsigned baseFamily = signature >> 8 & 0xF, baseModel = signature >> 4 & 0xF;
    identity.Family = baseFamily == 0xF ? baseFamily + (signature >> 20 & 0xFF) : baseFamily;
    identity.Model = baseFamily == 0x6 || baseFamily == 0xF
                         ? (signature >> 16 & 0xF) << 4 | baseModel
                         : baseModel;
    if (Cpuid(0x80000000, 0).EAX >= 0x80000004) {
        char name[48];
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            const TCpuidLeaf part = Cpuid(0x80000002 + leaf, 0);
            const unsigned words[4] = {part.EAX, part.EBX, part.ECX, part.EDX};
            for (int w = 0; w < 4; ++w) {
                for (int b = 0; b < 4; ++b) {
                    name[16 * leaf + 4 * static_cast<unsigned>(w) + static_cast<unsigned>(b)] =
                        static_cast<char>(words[w] >> (8 * b) & 0xFF);
                }
            }
        }
        std::size_t first = 0;
        while (first < sizeof name && name[first] == ' ') {
            ++first;
        }
        std::memcpy(identity.Name, name + first, sizeof name - first);
        identity.Name[sizeof name - first] = '\0';
    }
    return identity;
}
