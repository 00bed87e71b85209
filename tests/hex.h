#pragma once

// Reading the hexadecimal texts of the test vector files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The bytes that hex spells, two digits a byte, first pair first.
inline std::vector<std::uint8_t> FromHex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}
