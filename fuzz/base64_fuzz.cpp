// Base64Encode against OpenSSL's EVP_EncodeBlock, which writes the same one-line RFC 4648 text.

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base64.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes are copied into a buffer of exactly their size, so that a read past the end is
    // one AddressSanitizer sees.
    const std::vector<char> bytes(data, data + size);
    const std::string text = Base64Encode(std::string_view(bytes.data(), bytes.size()));

    std::string expected(4 * ((size + 2) / 3) + 1, '\0');  // EVP_EncodeBlock ends with a NUL
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(size));
    expected.resize(static_cast<std::size_t>(length));

    Require(text == expected, "Base64Encode differs from EVP_EncodeBlock");
    return 0;
}
