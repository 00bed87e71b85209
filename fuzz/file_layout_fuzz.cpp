// The window's file routine, RewriteFile, on a real temporary file: a file the input chooses is
// encrypted in place and must then hold exactly the layout that the tests' independent reference
// computes with Botan's Twofish (tests/layout_reference.h), with its length unchanged and no
// record left; decrypting it must give the file back. The input also picks the rewrite's window
// size and cipher threads, whether progress is reported, and the engine of bulk encryption.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "layout_reference.h"
#include "rewrite.h"
#include "twofish.h"

namespace {

// Windows of 1 .. 16 sectors, and files up to three of the largest and a tail, so that window
// boundaries, the pipeline's windows in flight and a tail after them are all reached by small
// inputs: the input's bytes are repeated to the file's length.
constexpr std::int32_t MaxWindowSectors = 16;
constexpr std::size_t MaxFileLength = 3 * MaxWindowSectors * 512 + 100;

void Rewrite(const std::string& path, const TSHA1Digest& key, TCipherDirection direction,
             const TRewriteOptions& options) {
    const TRewriteResult result = RewriteFile(path, key, direction, options);
    Require(result.Outcome == TRewriteOutcome::Completed, "the rewrite did not complete");
    Require(!UnfinishedRewriteOf(path, options).has_value(), "a record remains after the rewrite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One folder for the whole run, removed at its end.
    static const TTempFolder folder;
    const std::string path = (folder / "file").string();

    FuzzedDataProvider input(data, size);
    const auto length = input.ConsumeIntegralInRange<std::size_t>(0, MaxFileLength);
    TRewriteOptions options;
    options.RecordFolder = (folder / "records").string();
    options.WindowSectors = input.ConsumeIntegralInRange<std::int32_t>(1, MaxWindowSectors);
    options.Threads = input.ConsumeIntegralInRange<unsigned>(0, 8);
    TProgress progress;
    options.Progress = input.ConsumeBool() ? &progress : nullptr;
    const bool onX86Chain = input.ConsumeBool() && TwofishEngineAvailable(TTwofishEngine::X86Bmi1);
    TwofishSetEngine(onX86Chain ? TTwofishEngine::X86Bmi1 : TTwofishEngine::Portable);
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
    Rewrite(path, key, TCipherDirection::Encrypt, options);
    Require(ReadBytes(path) == reference.Encrypt(plain),
            "the encrypted file differs from the reference layout");
    Rewrite(path, key, TCipherDirection::Decrypt, options);
    Require(ReadBytes(path) == plain, "decryption did not give the file back");
    return 0;
}
