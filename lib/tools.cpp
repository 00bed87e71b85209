#include "tools.h"

void XorBlock(const void* in1, const void* in2, void* out, std::int32_t count) {
    const auto* a = static_cast<const std::uint8_t*>(in1);
    const auto* b = static_cast<const std::uint8_t*>(in2);
    auto* o = static_cast<std::uint8_t*>(out);
    for (std::int32_t i = 0; i < count; ++i) {
        o[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
}
