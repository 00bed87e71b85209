#include "processor.h"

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
    int regs[4];
    __cpuid(regs, 0);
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
