#pragma once

#include <cstdint>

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

// Who made the processor and which design it is, as CPUID tells: what chooses between schedules
// of the same instructions. Empty texts and zero numbers where there is no CPUID.
struct TProcessorIdentity {
    char Vendor[13];       // CPUID 0, EBX EDX ECX: "AuthenticAMD", "GenuineIntel", ...
    char Name[49];         // CPUID 0x80000002 .. 0x80000004, leading spaces dropped
    std::uint32_t Family;  // CPUID 1 EAX: base family, plus the extended family when base is 15
    std::uint32_t Model;   // the same leaf: model, with the extended model above it for 6 and 15
};

TProcessorIdentity ProcessorIdentity();
