// File rows: the file commands on 1 GiB files, beside our own routines on the same bytes in
// memory, and the guarded rewrite with its final flush on a disk beside the disk's own time to
// write the bytes once; a command's peak memory on a large and a small file.
//
// The rows of cached files work on /dev/shm: the file is in memory, and every flush of the file
// and of its record costs nothing, so these rows measure the command itself. The flushed rows
// work under $TMPDIR, on a disk, where the record's flushes and the final one are paid in full.

#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "cryptpool.h"
#include "filecommands.h"
#include "openssl_sha1.h"
#include "results.h"
#include "rewrite.h"
#include "scratch.h"
#include "twofish.h"
#include "workload.h"

extern char** environ;

namespace {

constexpr std::size_t FileSize = 1024 * MiB;
// Longer than the windows a rewrite holds at once, so that its buffers are all full size.
constexpr std::uint64_t PeakReferenceSize = 64 * MiB;
constexpr std::uint64_t LargeFileSize = std::uint64_t{4} << 30;
constexpr std::size_t BlockSize = sizeof(TTwofishBlock);
constexpr std::int64_t FileBlocks = FileSize / BlockSize;
// The size of each region of a file that a crypt row checks after every rewrite.
constexpr std::size_t CheckedRegion = 64 * 1024;
constexpr std::uint64_t HashSeed = 100, CryptSeed = 200, SmallSeed = 300, MemorySeed = 400;
// Target of the flushed rows: at most 1.10 times the larger of the two reference times.
constexpr double FlushedTarget = 1 / 1.10;
// How much more a command may take on the large file than on the small one.
constexpr double PeakMemoryAllowanceMiB = 4;

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Closes a descriptor on every way out.
class TDescriptor {
  public:
    TDescriptor(const std::string& path, int flags) : Fd(open(path.c_str(), flags, 0600)) {
        if (Fd < 0) {
            throw SystemError("cannot open " + path);
        }
    }
    ~TDescriptor() { close(Fd); }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;

    const int Fd;
};

void ReadAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    if (pread(fd, data, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) {
        throw SystemError("cannot read back");
    }
}

// A file's content, piece k being the pseudo-random stream of seed + k.
void FillContent(std::uint8_t* data, std::size_t size, std::uint64_t seed) {
    for (std::size_t at = 0, k = 0; at < size; at += MiB, ++k) {
        FillRandom(data + at, std::min(MiB, size - at), seed + k);
    }
}

// The rewrites keep their records in a folder of this name beside the files.
constexpr char RecordsFolderName[] = "rewrites";

// Names the records folder of place, so that it is removed with the scratch files.
void NameRecordsFolder(TScratchPlace place) {
    ScratchFile(RecordsFolderName, place);
}

struct TTestFile {
    std::string path;
    TSHA1Digest digest;  // of the content as written, by OpenSSL
};

// Writes the content of seed to a new file, flushed, then reads it back once so that the page
// cache holds it.
TTestFile MakeCachedFile(const char* name, std::size_t size, std::uint64_t seed,
                         TScratchPlace place) {
    TTestFile file{ScratchFile(name, place), {}};
    NameRecordsFolder(place);
    {
        const TDescriptor out(file.path, O_WRONLY | O_CREAT | O_TRUNC);
        std::vector<std::uint8_t> piece(MiB);
        TOpenSSLSHA1 openssl;
        bool digestOk = openssl.Init();
        for (std::size_t at = 0, k = 0; at < size; at += MiB, ++k) {
            const std::size_t count = std::min(MiB, size - at);
            FillRandom(piece.data(), count, seed + k);
            if (write(out.Fd, piece.data(), count) != static_cast<ssize_t>(count)) {
                throw SystemError("cannot write " + file.path);
            }
            digestOk = digestOk && openssl.Update(piece.data(), count);
        }
        if (fdatasync(out.Fd) != 0 || !openssl.Final(file.digest) || !digestOk) {
            throw SystemError("cannot write " + file.path);
        }
    }
    std::ifstream in(file.path, std::ios::binary);
    std::vector<char> piece(MiB);
    while (in.read(piece.data(), static_cast<std::streamsize>(MiB))) {
    }
    return file;
}

// A file of size bytes that are all holes; recreated empty of data on every call.
std::string MakeSparseFile(const char* name, std::uint64_t size) {
    const std::string path = ScratchFile(name);
    NameRecordsFolder(TScratchPlace::Disk);
    const TDescriptor file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (ftruncate(file.Fd, static_cast<off_t>(size)) != 0) {
        throw SystemError("cannot size " + path);
    }
    return path;
}

// Runs the command line, its output to /dev/null unless outputFd is given; returns its exit
// status, or -1 when it could not be started or did not exit normally.
int RunProcess(const std::vector<std::string>& command, int outputFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Turns an exception of the setup or of a command into a failed benchmark.
template <class Body>
void Guarded(benchmark::State& state, Body body) {
    try {
        body();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// --- the cipher as the reference sees it ------------------------------------------------------

// The key digest with four zero bytes after it: the 192-bit key our keying makes of it.
std::vector<std::uint8_t> BotanKey() {
    const TSHA1Digest digest = BenchKey();
    std::vector<std::uint8_t> key(24, 0);
    std::copy(digest.begin(), digest.end(), key.begin());
    return key;
}

// Z, the encryption of the all-zero block: the IV of the commands' CBC.
TTwofishBlock BotanZ() {
    auto cipher = Botan::BlockCipher::create_or_throw("Twofish");
    const auto key = BotanKey();
    cipher->set_key(key.data(), key.size());
    TTwofishBlock z{};
    cipher->encrypt(z.data());
    return z;
}

// Botan's CBC over data in place, starting from chain.
void BotanCBC(TCipherDirection direction, const TTwofishBlock& chain, std::uint8_t* data,
              std::size_t size) {
    auto mode = Botan::Cipher_Mode::create_or_throw(
        "Twofish/CBC/NoPadding",
        direction == TCipherDirection::Encrypt ? Botan::ENCRYPTION : Botan::DECRYPTION);
    const auto key = BotanKey();
    mode->set_key(key.data(), key.size());
    mode->start(chain.data(), chain.size());
    mode->process(data, size);
}

// Our context under the bench key, as the commands key it.
struct TBenchContext {
    TBenchContext() {
        const TSHA1Digest key = BenchKey();
        TwofishInit(Context, key.data(), static_cast<std::int32_t>(key.size()));
    }
    ~TBenchContext() { TwofishBurn(Context); }
    TBenchContext(const TBenchContext&) = delete;
    TBenchContext& operator=(const TBenchContext&) = delete;

    TTwofishContext Context;
};

// --- checking a rewritten file ----------------------------------------------------------------

// Regions of a file read before and after a rewrite: the start, the end, and two stretches
// across the middle and across 2 MiB beyond it, where the rewrite's windows and the decryption
// pool's ranges meet at their default sizes. Each is checked
// against Botan's CBC from the block before it: the new ciphertext before it when encrypting,
// the old one when decrypting, or Z at the start.
class TRegionCheck {
  public:
    explicit TRegionCheck(std::size_t size)
        : Offsets{0, size / 2 - CheckedRegion / 2, size / 2 + 2 * MiB - CheckedRegion / 2,
                  size - CheckedRegion},
          Z(BotanZ()) {}

    void Before(const std::string& path) { Read(path, Old); }

    void After(const std::string& path, TCipherDirection direction) {
        std::vector<std::vector<std::uint8_t>> now;
        Read(path, now);
        for (std::size_t i = 0; i < Offsets.size(); ++i) {
            const std::vector<std::uint8_t>& before =
                direction == TCipherDirection::Encrypt ? now[i] : Old[i];
            TTwofishBlock chain = Z;
            if (Offsets[i] > 0) {
                std::copy_n(before.begin(), BlockSize, chain.begin());
            }
            const std::size_t skip = Offsets[i] > 0 ? BlockSize : 0;
            std::vector<std::uint8_t> expected(Old[i].begin() + skip, Old[i].end());
            BotanCBC(direction, chain, expected.data(), expected.size());
            if (!std::equal(expected.begin(), expected.end(), now[i].begin() + skip)) {
                throw std::runtime_error(
                    std::string(direction == TCipherDirection::Encrypt ? "Encrypt" : "Decrypt") +
                    " wrote other bytes than Botan's CBC at " + std::to_string(Offsets[i]));
            }
        }
    }

  private:
    // Each region with the block before it, but for the one at the start.
    void Read(const std::string& path, std::vector<std::vector<std::uint8_t>>& regions) const {
        const TDescriptor file(path, O_RDONLY);
        regions.clear();
        for (const std::size_t offset : Offsets) {
            const std::size_t from = offset > 0 ? offset - BlockSize : 0;
            regions.emplace_back(offset + CheckedRegion - from);
            ReadAt(file.Fd, regions.back().data(), regions.back().size(), from);
        }
    }

    std::vector<std::size_t> Offsets;
    TTwofishBlock Z;
    std::vector<std::vector<std::uint8_t>> Old;
};

// --- the rows ---------------------------------------------------------------------------------

const TTestFile& HashFile() {
    static const TTestFile file =
        MakeCachedFile("hash.bin", FileSize, HashSeed, TScratchPlace::Memory);
    return file;
}

// The crypt rows' files, one in memory and one on the disk. Every row only ever encrypts or
// decrypts them further, which costs the same whatever they hold; the regions checked tell each
// rewrite's result from its input.
const std::string& CryptFile(TScratchPlace place) {
    static const std::string memory =
        MakeCachedFile("crypt.bin", FileSize, CryptSeed, TScratchPlace::Memory).path;
    static const std::string disk =
        MakeCachedFile("crypt.bin", FileSize, CryptSeed, TScratchPlace::Disk).path;
    return place == TScratchPlace::Memory ? memory : disk;
}

// The same bytes in memory, for the in-memory rows, which change them in place.
std::vector<std::uint8_t>& MemoryBuffer() {
    static std::vector<std::uint8_t> buffer = [] {
        std::vector<std::uint8_t> data(FileSize);
        FillContent(data.data(), data.size(), MemorySeed);
        return data;
    }();
    return buffer;
}

// The guarded rewrite with its records beside the file. Any other outcome than completion is a
// failure of the row.
void Rewrite(const std::string& path, TCipherDirection direction, unsigned threads,
             TProgress* progress, std::uint32_t format = RecordVersion) {
    TRewriteOptions options;
    options.RecordFolder = (std::filesystem::path(path).parent_path() / RecordsFolderName).string();
    options.Threads = threads;
    options.Progress = progress;
    options.RecordFormat = format;
    const TRewriteResult result = RewriteFile(path, BenchKey(), direction, options);
    if (result.Outcome != TRewriteOutcome::Completed) {
        throw std::runtime_error("the rewrite of " + path + " did not complete: " + result.Error);
    }
}

void QuarvelHashFile(benchmark::State& state) {
    Guarded(state, [&] {
        const TTestFile& file = HashFile();
        for (auto _ : state) {
            TSHA1Digest digest;
            if (!HashFileContents(file.path, digest)) {
                throw std::runtime_error("cannot open " + file.path);
            }
            if (digest != file.digest) {
                throw std::runtime_error("digest differs from OpenSSL's");
            }
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileSize));
    });
}

// SHA1Update over the same number of bytes in memory, after a check against OpenSSL.
void InMemoryHash(benchmark::State& state) {
    Guarded(state, [&] {
        std::vector<std::uint8_t>& data = MemoryBuffer();
        TOpenSSLSHA1 openssl;
        TSHA1Digest expected, digest;
        if (!openssl.Init() || !openssl.Update(data.data(), MiB + 37) || !openssl.Final(expected)) {
            throw std::runtime_error("OpenSSL's SHA-1 failed");
        }
        TSHA1Context context;
        SHA1Init(context);
        SHA1Update(context, data.data(), static_cast<std::int32_t>(MiB + 37));
        SHA1Final(context, digest);
        if (digest != expected) {
            throw std::runtime_error("digest differs from OpenSSL's");
        }
        for (auto _ : state) {
            SHA1Init(context);
            SHA1Update(context, data.data(), static_cast<std::int32_t>(FileSize));
            SHA1Final(context, digest);
            benchmark::DoNotOptimize(digest);
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileSize));
    });
}

// The whole process, start to exit, as a user running it would wait for it.
void OpenSSLHashProcess(benchmark::State& state) {
    Guarded(state, [&] {
        const TTestFile& file = HashFile();
        for (auto _ : state) {
            const auto start = TClock::now();
            const int status = RunProcess({"openssl", "sha1", file.path});
            state.SetIterationTime(SecondsSince(start));
            if (status != 0) {
                throw std::runtime_error("openssl sha1 failed or could not be run");
            }
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileSize));
    });
}

// One rewrite per iteration, timed alone; the regions it rewrote are checked after it.
void QuarvelRewrite(benchmark::State& state, TScratchPlace place, TCipherDirection direction,
                    unsigned threads, bool withProgress, std::uint32_t format) {
    Guarded(state, [&] {
        const std::string& path = CryptFile(place);
        TRegionCheck check(FileSize);
        for (auto _ : state) {
            check.Before(path);
            TProgress progress;
            const auto start = TClock::now();
            Rewrite(path, direction, threads, withProgress ? &progress : nullptr, format);
            state.SetIterationTime(SecondsSince(start));
            check.After(path, direction);
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileSize));
    });
}

// Checks a transform of ours on a sample against Botan's CBC from a random chain.
template <class Transform>
void CheckAgainstBotan(TCipherDirection direction, Transform ours) {
    std::vector<std::uint8_t> sample(4099 * BlockSize), expected;
    FillRandom(sample.data(), sample.size(), 7);
    TTwofishBlock chain;
    FillRandom(chain.data(), chain.size(), 8);
    expected = sample;
    BotanCBC(direction, chain, expected.data(), expected.size());
    ours(chain, sample.data(), static_cast<std::int64_t>(sample.size() / BlockSize));
    if (sample != expected) {
        throw std::runtime_error("output differs from Botan's");
    }
}

// TwofishEncryptCBCBlocks or TwofishDecryptCBCBlocks over the 1 GiB in memory, one call.
void InMemoryCBC(benchmark::State& state, TCipherDirection direction) {
    Guarded(state, [&] {
        TBenchContext key;
        auto transform = [&](const TTwofishBlock& chain, std::uint8_t* data, std::int64_t blocks) {
            key.Context.Chain = chain;
            const auto count = static_cast<std::int32_t>(blocks);
            if (direction == TCipherDirection::Encrypt) {
                TwofishEncryptCBCBlocks(key.Context, data, count);
            } else {
                TwofishDecryptCBCBlocks(key.Context, data, count);
            }
        };
        CheckAgainstBotan(direction, transform);
        std::vector<std::uint8_t>& data = MemoryBuffer();
        for (auto _ : state) {
            transform(key.Context.Chain, data.data(), FileBlocks);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileSize));
    });
}

// The decryption pool over the 1 GiB in memory, one batch.
void InMemoryPool(benchmark::State& state, unsigned threads) {
    Guarded(state, [&] {
        TBenchContext key;
        TCryptPool pool(threads);
        auto transform = [&](const TTwofishBlock& chain, std::uint8_t* data, std::int64_t blocks) {
            TTwofishBlock carried = chain;
            pool.DecryptCBC(key.Context, carried, data, blocks);
        };
        CheckAgainstBotan(TCipherDirection::Decrypt, transform);
        std::vector<std::uint8_t>& data = MemoryBuffer();
        for (auto _ : state) {
            transform(TTwofishBlock{}, data.data(), FileBlocks);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileSize));
    });
}

// The disk's own time for the bytes: the 1 GiB written once over an existing file with plain
// buffered writes of 1 MiB, then fdatasync.
void DiskWriteFlush(benchmark::State& state) {
    Guarded(state, [&] {
        const std::string path =
            MakeCachedFile("disk-write.bin", FileSize, CryptSeed, TScratchPlace::Disk).path;
        const std::vector<std::uint8_t>& data = MemoryBuffer();
        for (auto _ : state) {
            {
                const TDescriptor file(path, O_WRONLY);
                const auto start = TClock::now();
                for (std::size_t at = 0; at < FileSize; at += MiB) {
                    if (write(file.Fd, data.data() + at, MiB) != static_cast<ssize_t>(MiB)) {
                        throw SystemError("cannot write " + path);
                    }
                }
                if (fdatasync(file.Fd) != 0) {
                    throw SystemError("cannot flush " + path);
                }
                state.SetIterationTime(SecondsSince(start));
            }
            const TDescriptor file(path, O_RDONLY);
            std::vector<std::uint8_t> back(CheckedRegion);
            ReadAt(file.Fd, back.data(), back.size(), FileSize - CheckedRegion);
            if (!std::equal(back.begin(), back.end(), data.end() - CheckedRegion)) {
                throw std::runtime_error("the disk gave back other bytes than were written");
            }
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileSize));
    });
}

// Runs the command in a fresh process of this program, whose peak resident size then counts
// nothing of this process's buffers, and reports that peak.
void PeakMemory(benchmark::State& state, const char* command, bool large) {
    Guarded(state, [&] {
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) {
            throw SystemError("cannot find this program");
        }
        self[length] = '\0';
        const std::string path = large ? MakeSparseFile("large.bin", LargeFileSize)
                                       : MakeCachedFile("reference.bin", PeakReferenceSize,
                                                        SmallSeed, TScratchPlace::Disk)
                                             .path;
        for (auto _ : state) {
            int output[2];
            if (pipe(output) != 0) {
                throw SystemError("cannot make a pipe");
            }
            const int status = RunProcess({self, PeakMemoryChildFlag, command, path}, output[1]);
            close(output[1]);
            std::string text;
            char buffer[256];
            for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;) {
                text.append(buffer, static_cast<std::size_t>(got));
            }
            close(output[0]);
            if (status != 0 || text.empty()) {
                throw std::runtime_error(std::string(command) + " failed in the child process");
            }
            state.counters[PeakMemoryCounter] = std::stod(text);
        }
        // The large file is dense after a rewrite: give its 4 GiB back now, not at exit.
        unlink(path.c_str());
    });
}

long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The thread counts of the Decrypt rows: 1, 2, 4, 8 and the processor's default.
std::vector<unsigned> DecryptThreadCounts() {
    std::vector<unsigned> counts = {1, 2, 4, 8};
    if (std::find(counts.begin(), counts.end(), DefaultCryptThreads()) == counts.end()) {
        counts.insert(std::upper_bound(counts.begin(), counts.end(), DefaultCryptThreads()),
                      DefaultCryptThreads());
    }
    return counts;
}

// "8threads" in benchmark names, "8 threads" in the table's work column.
std::string ThreadsName(unsigned threads, const char* space = "") {
    return std::to_string(threads) + space + (threads == 1 ? "thread" : "threads");
}

void RegisterRewrite(const std::string& name, TScratchPlace place, TCipherDirection direction,
                     unsigned threads, bool withProgress = false,
                     std::uint32_t format = RecordVersion) {
    AddBenchmark(
        name,
        [=](benchmark::State& state) {
            QuarvelRewrite(state, place, direction, threads, withProgress, format);
        },
        TTiming::Manual)
        ->Iterations(1);
}

// The record's sector check over the 1 GiB in memory, sector by sector, as one thread of the
// rewrite computes it: version 2's multiply-mix, or version 1's XOR fold.
void SectorChecks(benchmark::State& state, std::uint32_t version) {
    Guarded(state, [&] {
        const std::vector<std::uint8_t>& data = MemoryBuffer();
        TRecordHeader header;
        header.Version = version;
        header.Length = static_cast<std::int64_t>(data.size());
        header.Salt = NewRecordSalt({1, 2}, "bench");
        EncodeHeader(header);
        std::uint64_t folded = 0;
        for (auto _ : state) {
            for (std::size_t at = 0; at < data.size(); at += SectorSize) {
                folded += SectorCheck(header, static_cast<std::int64_t>(at / SectorSize),
                                      data.data() + at, SectorSize);
            }
        }
        benchmark::DoNotOptimize(folded);
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    });
}

void RegisterInMemory() {
    AddBenchmark("FileHash/1GiB/in-memory", InMemoryHash)->Iterations(1);
    AddBenchmark("FileCrypt/Encrypt/in-memory", [](benchmark::State& state) {
        InMemoryCBC(state, TCipherDirection::Encrypt);
    })->Iterations(1);
    AddBenchmark("FileCrypt/Decrypt/in-memory-blocks", [](benchmark::State& state) {
        InMemoryCBC(state, TCipherDirection::Decrypt);
    })->Iterations(1);
    for (const unsigned threads : DecryptThreadCounts()) {
        AddBenchmark("FileCrypt/Decrypt/in-memory-pool-" + ThreadsName(threads),
                     [threads](benchmark::State& state) { InMemoryPool(state, threads); })
            ->Iterations(1);
    }
    AddBenchmark("FileCrypt/Disk/write-flush", DiskWriteFlush, TTiming::Manual)->Iterations(1);
}

void RegisterHash() {
    AddBenchmark("FileHash/1GiB/quarvel", QuarvelHashFile)->Iterations(1);
    AddBenchmark("FileHash/1GiB/openssl-process", OpenSSLHashProcess, TTiming::Manual)
        ->Iterations(1);
    AddTableRow({"Create Hash, 1 GiB cached file, against SHA1Update in memory",
                 "FileHash/1GiB/quarvel",
                 {"FileHash/1GiB/in-memory"},
                 0.97});
    AddTableRow({"Create Hash, 1 GiB cached file, against openssl sha1",
                 "FileHash/1GiB/quarvel",
                 {"FileHash/1GiB/openssl-process"},
                 1.25,
                 TRowMeasure::Throughput,
                 TReferencePick::Best,
                 false});
}

// The cached rows: the command against our routine on the same bytes in memory.
void RegisterCached() {
    RegisterRewrite("FileCrypt/Encrypt/cached", TScratchPlace::Memory, TCipherDirection::Encrypt,
                    0);
    AddTableRow({"Encrypt, 1 GiB cached file, RewriteFile against TwofishEncryptCBCBlocks",
                 "FileCrypt/Encrypt/cached",
                 {"FileCrypt/Encrypt/in-memory"},
                 0.98});

    const unsigned defaultThreads = DefaultCryptThreads();
    for (const unsigned threads : DecryptThreadCounts()) {
        const std::string name = "FileCrypt/Decrypt/cached-" + ThreadsName(threads);
        RegisterRewrite(name, TScratchPlace::Memory, TCipherDirection::Decrypt, threads);
        AddTableRow({"Decrypt, 1 GiB cached file, RewriteFile on " + ThreadsName(threads, " ") +
                         ", against the pool in memory",
                     name,
                     {"FileCrypt/Decrypt/in-memory-pool-" + ThreadsName(threads)},
                     0.90});
        // How the command scales with its threads, against one thread's routine.
        const bool judged = threads == defaultThreads && std::thread::hardware_concurrency() >= 4;
        AddTableRow({"Decrypt, 1 GiB cached file, RewriteFile on " + ThreadsName(threads, " ") +
                         ", against TwofishDecryptCBCBlocks",
                     name,
                     {"FileCrypt/Decrypt/in-memory-blocks"},
                     judged ? 3.0 : 0.0});
    }
    for (const unsigned threads : DecryptThreadCounts()) {
        AddTableRow({"Decryption pool in memory on " + ThreadsName(threads, " ") +
                         ", against TwofishDecryptCBCBlocks",
                     "FileCrypt/Decrypt/in-memory-pool-" + ThreadsName(threads),
                     {"FileCrypt/Decrypt/in-memory-blocks"}});
    }
    // What the sector check of the records costs the command: the same rewrite with records of
    // version 1, whose check is a fold of XORs, and the check alone in memory, whose speed gives
    // its cost per GiB.
    RegisterRewrite("FileCrypt/Encrypt/cached-records1", TScratchPlace::Memory,
                    TCipherDirection::Encrypt, 0, false, OldRecordVersion);
    AddTableRow({"Encrypt, 1 GiB cached file, with version 2's sector check against version 1's",
                 "FileCrypt/Encrypt/cached",
                 {"FileCrypt/Encrypt/cached-records1"}});
    const std::string decryptDefault = "FileCrypt/Decrypt/cached-" + ThreadsName(defaultThreads);
    RegisterRewrite(decryptDefault + "-records1", TScratchPlace::Memory, TCipherDirection::Decrypt,
                    defaultThreads, false, OldRecordVersion);
    AddTableRow({"Decrypt, 1 GiB cached file, " + ThreadsName(defaultThreads, " ") +
                     ", with version 2's sector check against version 1's",
                 decryptDefault,
                 {decryptDefault + "-records1"}});
    AddBenchmark("RecordCheck/1GiB/version2", [](benchmark::State& state) {
        SectorChecks(state, RecordVersion);
    })->Iterations(1);
    AddBenchmark("RecordCheck/1GiB/version1", [](benchmark::State& state) {
        SectorChecks(state, OldRecordVersion);
    })->Iterations(1);
    AddTableRow(
        {"Sector check of version 2 (multiply-mix), 1 GiB in memory, against version 1's "
         "XOR fold",
         "RecordCheck/1GiB/version2",
         {"RecordCheck/1GiB/version1"}});
    AddTableRow({"Sector check of version 2, 1 GiB in memory, against TwofishEncryptCBCBlocks",
                 "RecordCheck/1GiB/version2",
                 {"FileCrypt/Encrypt/in-memory"}});

    // What following the progress costs the command, as the window does: the same rewrite
    // with and without a progress record.
    const std::string withProgress =
        "FileCrypt/Decrypt/cached-progress-" + ThreadsName(defaultThreads);
    RegisterRewrite(withProgress, TScratchPlace::Memory, TCipherDirection::Decrypt, defaultThreads,
                    true);
    AddTableRow({"Decrypt, 1 GiB cached file, " + ThreadsName(defaultThreads, " ") +
                     ", with progress against without",
                 withProgress,
                 {"FileCrypt/Decrypt/cached-" + ThreadsName(defaultThreads)}});
}

// The flushed rows: the command on a disk, everything included, against the slower of our
// routine in memory and the disk's own write of the bytes.
void RegisterFlushed() {
    const unsigned defaultThreads = DefaultCryptThreads();
    RegisterRewrite("FileCrypt/Encrypt/flushed", TScratchPlace::Disk, TCipherDirection::Encrypt, 0);
    RegisterRewrite("FileCrypt/Decrypt/flushed", TScratchPlace::Disk, TCipherDirection::Decrypt,
                    defaultThreads);
    AddTableRow(
        {"Encrypt, 1 GiB file on disk, RewriteFile with its final flush, against the "
         "slower of CBC in memory and the disk",
         "FileCrypt/Encrypt/flushed",
         {"FileCrypt/Encrypt/in-memory", "FileCrypt/Disk/write-flush"},
         FlushedTarget,
         TRowMeasure::Throughput,
         TReferencePick::Worst});
    AddTableRow({"Decrypt, 1 GiB file on disk, RewriteFile on " + ThreadsName(defaultThreads, " ") +
                     " with its final flush, against the slower of the pool in memory and the disk",
                 "FileCrypt/Decrypt/flushed",
                 {"FileCrypt/Decrypt/in-memory-pool-" + ThreadsName(defaultThreads),
                  "FileCrypt/Disk/write-flush"},
                 FlushedTarget,
                 TRowMeasure::Throughput,
                 TReferencePick::Worst});
}

void RegisterPeakMemory(const char* command, const std::string& group, const char* title) {
    for (const bool large : {true, false}) {
        AddBenchmark(
            group + (large ? "4GiB-sparse" : "64MiB"),
            [command, large](benchmark::State& state) { PeakMemory(state, command, large); })
            ->Iterations(1)
            ->Repetitions(1);
    }
    // Constant memory: the 4 GiB file's peak at most a few MiB above that of a file long enough
    // to fill every buffer (a shorter file takes buffers of its own size).
    AddTableRow({std::string(title) + " peak memory, 4 GiB sparse file against 64 MiB",
                 group + "4GiB-sparse",
                 {group + "64MiB"},
                 PeakMemoryAllowanceMiB,
                 TRowMeasure::PeakMemory});
}

}  // namespace

void RegisterFileRows() {
    RegisterInMemory();
    RegisterHash();
    RegisterCached();
    RegisterFlushed();
    RegisterPeakMemory("hash", "PeakMemory/Hash/", "Create Hash");
    RegisterPeakMemory("encrypt", "PeakMemory/Encrypt/", "Encrypt");
    RegisterPeakMemory("decrypt", "PeakMemory/Decrypt/", "Decrypt");
}

int RunPeakMemoryChild(const std::string& command, const std::string& path) {
    try {
        if (command == "hash") {
            TSHA1Digest digest;
            if (!HashFileContents(path, digest)) {
                std::cerr << "quarvel_bench: cannot open " << path << "\n";
                return 1;
            }
        } else if (command == "encrypt" || command == "decrypt") {
            Rewrite(path,
                    command == "encrypt" ? TCipherDirection::Encrypt : TCipherDirection::Decrypt, 0,
                    nullptr);
        } else {
            std::cerr << "quarvel_bench: unknown command " << command << "\n";
            return 2;
        }
    } catch (const std::exception& error) {
        std::cerr << "quarvel_bench: " << command << " " << path << ": " << error.what() << "\n";
        return 1;
    }
    const long peak = PeakResidentKiB();
    if (peak < 0) {
        std::cerr << "quarvel_bench: no VmHWM in /proc/self/status\n";
        return 1;
    }
    std::cout << peak << "\n";
    return 0;
}
