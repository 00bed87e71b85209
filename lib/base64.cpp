#include "base64.h"

#include <cstdint>

namespace {

constexpr char Base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char Base64Pad = '=';

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    const std::size_t n = bytes.size();
    const std::size_t groups = (n + 2) / 3;
    std::string text(4 * groups, '\0');

    auto byteAt = [&](std::size_t i) -> std::uint32_t {
        return i < n ? static_cast<std::uint8_t>(bytes[i]) : 0u;
    };
    for (std::size_t k = 0; k < groups; ++k) {
        const std::uint32_t b0 = byteAt(3 * k), b1 = byteAt(3 * k + 1), b2 = byteAt(3 * k + 2);
        char* out = &text[4 * k];
        out[0] = Base64Alphabet[b0 >> 2];
        out[1] = Base64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out[2] = Base64Alphabet[((b1 & 15) << 2) | (b2 >> 6)];
        out[3] = Base64Alphabet[b2 & 63];
    }
    // The missing bytes of a short last group were encoded as zeros; their characters become pads.
    if (n % 3 == 1) {
        text[text.size() - 2] = Base64Pad;
        text[text.size() - 1] = Base64Pad;
    } else if (n % 3 == 2) {
        text[text.size() - 1] = Base64Pad;
    }
    return text;
}
