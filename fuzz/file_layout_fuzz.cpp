// The file routine on a real temporary file: a file the input chooses is encrypted in place and
// must then hold exactly the layout the independent reference computes (tests/layout_reference.h:
// OpenSSL's SHA-1 aside, Botan's Twofish), with its length unchanged; decrypting it must give
// the file back.

#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "filecommands.h"
#include "fuzz_support.h"
#include "layout_reference.h"

namespace {

// One folder for the whole run, removed at its end.
class TScratchFolder {
  public:
    TScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-fuzz-XXXXXX");
        Require(mkdtemp(pattern.data()) != nullptr, "cannot create the scratch folder");
        Path = pattern;
    }
    ~TScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    std::filesystem::path Path;
};

void WriteWhole(const std::string& path, const TBytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    Require(file.good(), "cannot write the scratch file");
}

TBytes ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    TBytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    Require(!file.bad(), "cannot read the scratch file");
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TScratchFolder folder;
    const std::string path = (folder.Path / "file").string();

    FuzzedDataProvider input(data, size);
    // Up to a little more than three chunks, so that the chunk boundaries and a tail after them
    // are reached without inputs of that size: the input's bytes are repeated to the length.
    const auto length = input.ConsumeIntegralInRange<std::size_t>(0, 3 * FileChunkSize + 100);
    TSHA1Digest key{};
    const TFuzzBytes keyBytes = input.ConsumeBytes<std::uint8_t>(key.size());
    std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
    const TFuzzBytes pattern = input.ConsumeRemainingBytes<std::uint8_t>();
    TBytes plain(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The block number is mixed in so that a repeated pattern still makes different blocks.
        const std::uint8_t byte = pattern.empty() ? 0 : pattern[i % pattern.size()];
        plain[i] = static_cast<std::uint8_t>(byte ^ (i / 16 * 0x9D));
    }

    const TReferenceLayout reference(key);
    WriteWhole(path, plain);
    Require(CryptFile(path, key, TCipherDirection::Encrypt), "the file did not open to encrypt");
    Require(ReadWhole(path) == reference.Encrypt(plain),
            "the encrypted file differs from the reference layout");
    Require(CryptFile(path, key, TCipherDirection::Decrypt), "the file did not open to decrypt");
    Require(ReadWhole(path) == plain, "decryption did not give the file back");
    return 0;
}
