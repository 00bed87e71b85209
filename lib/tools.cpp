#include "tools.h"

#include <cstring>

void XorBlock(const void* in1, const void* in2, void* out, std::int32_t count) {
    const auto* a = static_cast<const std::uint8_t*>(in1);
    const auto* b = static_cast<const std::uint8_t*>(in2);
    auto* o = static_cast<std::uint8_t*>(out);
    for (std::int32_t i = 0; i < count; ++i) {
        o[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
}

void SecureZero(void* memory, std::size_t count) {
#if defined(__GNUC__) || defined(__clang__)
    // The empty asm receives the address and clobbers memory, so the compiler must assume the
    // zeros are read and keeps the stores, whatever it inlines or knows about the lifetime.
    std::memset(memory, 0, count);
    __asm__ __volatile__("" : : "r"(memory) : "memory");
#else
    // Stores through a volatile pointer are observable behaviour and are never removed.
    volatile auto* bytes = static_cast<volatile unsigned char*>(memory);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = 0;
    }
#endif
}
