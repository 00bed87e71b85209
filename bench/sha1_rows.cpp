// SHA-1 rows: SHA1Update on each engine the processor can run, against OpenSSL, over one buffer
// in a single call and in 8192-byte pieces.

#include <algorithm>

#include "openssl_sha1.h"
#include "results.h"
#include "sha1.h"
#include "workload.h"

namespace {

constexpr std::size_t PieceSize = 8192;

struct TEngine {
    TSHA1Engine engine;
    const char* name;
};
constexpr TEngine Engines[] = {{TSHA1Engine::Portable, "portable"},
                               {TSHA1Engine::ShaExtensions, "sha-ext"}};

// Feeds data in pieces of at most piece bytes.
template <class Feed>
void InPieces(const std::vector<std::uint8_t>& data, std::size_t piece, Feed feed) {
    for (std::size_t at = 0; at < data.size(); at += piece) {
        feed(data.data() + at, std::min(piece, data.size() - at));
    }
}

TSHA1Digest QuarvelDigest(const std::vector<std::uint8_t>& data, std::size_t piece) {
    TSHA1Context context;
    SHA1Init(context);
    InPieces(data, piece, [&](const std::uint8_t* bytes, std::size_t count) {
        SHA1Update(context, bytes, static_cast<std::int32_t>(count));
    });
    TSHA1Digest digest;
    SHA1Final(context, digest);
    return digest;
}

// False when OpenSSL fails, which the caller reports.
bool OpenSSLDigest(TOpenSSLSHA1& openssl, const std::vector<std::uint8_t>& data, std::size_t piece,
                   TSHA1Digest& digest) {
    bool ok = openssl.Init();
    InPieces(data, piece, [&](const std::uint8_t* bytes, std::size_t count) {
        ok = ok && openssl.Update(bytes, count);
    });
    return ok && openssl.Final(digest);
}

// Selects an engine for one benchmark and puts the default back afterwards.
class TEngineChoice {
  public:
    explicit TEngineChoice(TSHA1Engine engine) : Previous(SHA1CurrentEngine()) {
        SHA1SetEngine(engine);
    }
    ~TEngineChoice() { SHA1SetEngine(Previous); }
    TEngineChoice(const TEngineChoice&) = delete;
    TEngineChoice& operator=(const TEngineChoice&) = delete;

  private:
    TSHA1Engine Previous;
};

void QuarvelSHA1(benchmark::State& state, TSHA1Engine engine, std::size_t piece) {
    const TEngineChoice choice(engine);
    // An odd length in odd pieces reaches the buffering paths as well as whole blocks.
    const auto sample = RandomBuffer(MiB + 37, 3);
    TSHA1Digest expected;
    TOpenSSLSHA1 openssl;
    if (!OpenSSLDigest(openssl, sample, 1000, expected) ||
        QuarvelDigest(sample, 1000) != expected) {
        state.SkipWithError("digest differs from OpenSSL's");
        return;
    }
    const auto data = RandomBuffer(BufferSize, 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(QuarvelDigest(data, piece));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BufferSize));
}

void OpenSSLSHA1(benchmark::State& state, std::size_t piece) {
    const auto data = RandomBuffer(BufferSize, 2);
    TOpenSSLSHA1 openssl;
    TSHA1Digest digest;
    for (auto _ : state) {
        if (!OpenSSLDigest(openssl, data, piece, digest)) {
            state.SkipWithError("OpenSSL's SHA-1 failed");
            return;
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BufferSize));
}

void RegisterSize(const std::string& group, const std::string& work, std::size_t piece) {
    const TSHA1Engine defaultEngine = SHA1CurrentEngine();
    AddBenchmark(group + "openssl",
                 [piece](benchmark::State& state) { OpenSSLSHA1(state, piece); });
    for (const TEngine& engine : Engines) {
        if (!SHA1EngineAvailable(engine.engine)) {
            continue;
        }
        const std::string name = group + "quarvel-" + engine.name;
        AddBenchmark(name, [engine, piece](benchmark::State& state) {
            QuarvelSHA1(state, engine.engine, piece);
        });
        // Only the engine the program runs on by default has to reach the target.
        const bool isDefault = engine.engine == defaultEngine;
        AddTableRow({work + ", " + engine.name + " engine" + (isDefault ? " (default)" : ""),
                     name,
                     {group + "openssl"},
                     isDefault ? 0.95 : 0.0});
    }
}

}  // namespace

void RegisterSHA1Rows() {
    RegisterSize("SHA1/64MiB-one-call/", "SHA1Update, 64 MiB in one call", BufferSize);
    RegisterSize("SHA1/8KiB-pieces/", "SHA1Update, 64 MiB in 8192-byte pieces", PieceSize);
}
