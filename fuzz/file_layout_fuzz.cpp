// The file routine on a real temporary file: a file the input chooses is encrypted in place and
// must then hold exactly the layout that the tests' independent reference computes with Botan's
// Twofish (tests/layout_reference.h), with its length unchanged; decrypting it must give the
// file back.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "filecommands.h"
#include "fuzz_support.h"
#include "layout_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One folder for the whole run, removed at its end.
    static const TTempFolder folder;
    const std::string path = (folder / "file").string();

    FuzzedDataProvider input(data, size);
    // Up to a little more than three chunks, so that the chunk boundaries and a tail after them
    // are reached without inputs of that size: the input's bytes are repeated to the length.
    const auto length = input.ConsumeIntegralInRange<std::size_t>(0, 3 * FileChunkSize + 100);
    TSHA1Digest key{};
    const TBytes keyBytes = input.ConsumeBytes<std::uint8_t>(key.size());
    std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
    const TBytes pattern = input.ConsumeRemainingBytes<std::uint8_t>();
    TBytes plain(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The block number is mixed in so that a repeated pattern still makes different blocks.
        const std::uint8_t byte = pattern.empty() ? 0 : pattern[i % pattern.size()];
        plain[i] = static_cast<std::uint8_t>(byte ^ (i / 16 * 0x9D));
    }

    const TReferenceLayout reference(key);
    WriteBytes(path, plain);
    Require(CryptFile(path, key, TCipherDirection::Encrypt), "the file did not open to encrypt");
    Require(ReadBytes(path) == reference.Encrypt(plain),
            "the encrypted file differs from the reference layout");
    Require(CryptFile(path, key, TCipherDirection::Decrypt), "the file did not open to decrypt");
    Require(ReadBytes(path) == plain, "decryption did not give the file back");
    return 0;
}
