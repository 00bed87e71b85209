#pragma once

// Instruction set extensions that choose between the library's code paths. Read from CPUID on
// x86-64 (the operating system needs no part in these: none of them adds register state); false
// for every feature on other processors.
enum class TProcessorFeature {
    SSSE3,  // CPUID 1, ECX bit 9
    SSE41,  // CPUID 1, ECX bit 19
    BMI1,   // CPUID 7.0, EBX bit 3: andn, bextr
    BMI2,   // CPUID 7.0, EBX bit 8: rorx, shrx
    SHA,    // CPUID 7.0, EBX bit 29: sha1rnds4 and the other SHA instructions
};

bool ProcessorHas(TProcessorFeature feature);
