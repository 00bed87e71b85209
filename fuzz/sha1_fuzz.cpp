// SHA-1 fed in pieces the input chooses, against OpenSSL's digest of the whole message.
//
// Three contexts take the same pieces: one always on the portable engine, one always on the SHA
// extensions (where the processor has them), one on the engine the input picks for each piece.
// After every call the three must hold the same bytes and keep the buffering invariants of the
// record; after SHA1Final every byte of each must be zero.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "sha1.h"

namespace {

void RequireInvariants(const TSHA1Context& context, std::uint64_t bytesFed) {
    Require(context.BlockFill >= 0 && context.BlockFill < 64, "BlockFill out of 0 .. 63");
    Require(context.BlockFill == static_cast<std::int32_t>(bytesFed % 64),
            "BlockFill is not the bytes fed modulo 64");
    for (int i = context.BlockFill; i < 64; ++i) {
        Require(context.Block[i] == 0, "Block is not zero behind BlockFill");
    }
    const std::uint64_t bits = std::uint64_t{context.BitCountHigh} << 32 | context.BitCountLow;
    Require(bits == 8 * bytesFed, "the bit count is not 8 times the bytes fed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool haveExtensions = SHA1EngineAvailable(TSHA1Engine::ShaExtensions);
    const TSHA1Engine second = haveExtensions ? TSHA1Engine::ShaExtensions : TSHA1Engine::Portable;
    auto run = [](TSHA1Engine engine, auto&& step) {
        SHA1SetEngine(engine);
        Require(SHA1CurrentEngine() == engine, "SHA1SetEngine did not switch");
        step();
    };

    TSHA1Context portable, extensions, mixed;
    run(TSHA1Engine::Portable, [&] { SHA1Init(portable); });
    run(second, [&] { SHA1Init(extensions); });
    run(TSHA1Engine::Portable, [&] { SHA1Init(mixed); });

    // Piece lengths and engine choices come from the end of the input, piece bytes from its
    // front, so every byte of the input ends up in one of them.
    FuzzedDataProvider input(data, size);
    TBytes message;
    while (input.remaining_bytes() > 0) {
        const bool mixedOnExtensions = input.ConsumeBool();
        const std::size_t length =
            input.ConsumeIntegralInRange<std::size_t>(0, input.remaining_bytes());
        // A piece of its own allocation, so that a read past its end is one AddressSanitizer sees;
        // an empty piece is passed as a null pointer, which the header allows.
        const std::vector<std::uint8_t> piece = input.ConsumeBytes<std::uint8_t>(length);
        const std::uint8_t* bytes = piece.empty() ? nullptr : piece.data();
        const auto count = static_cast<std::int32_t>(piece.size());

        run(TSHA1Engine::Portable, [&] { SHA1Update(portable, bytes, count); });
        run(second, [&] { SHA1Update(extensions, bytes, count); });
        run(mixedOnExtensions ? second : TSHA1Engine::Portable,
            [&] { SHA1Update(mixed, bytes, count); });
        message.insert(message.end(), piece.begin(), piece.end());

        RequireInvariants(portable, message.size());
        Require(SameRecord(portable, extensions), "the engines' contexts differ after SHA1Update");
        Require(SameRecord(portable, mixed), "switching engines changed the context");
    }

    const TSHA1Digest expected = OpenSslSha1(message);

    TSHA1Context* contexts[] = {&portable, &extensions, &mixed};
    const TSHA1Engine engines[] = {TSHA1Engine::Portable, second, second};
    for (int i = 0; i < 3; ++i) {
        TSHA1Digest digest;
        run(engines[i], [&] { SHA1Final(*contexts[i], digest); });
        Require(digest == expected, "the digest differs from OpenSSL's");
        Require(AllZero(contexts[i], sizeof *contexts[i]),
                "the context is not all zero after SHA1Final");
    }
    return 0;
}
