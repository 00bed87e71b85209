// File rows: the file commands on cached files in the scratch folder, against openssl's own
// command and against our CBC in memory; and a command's peak memory on a large and a small file.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "filecommands.h"
#include "openssl_sha1.h"
#include "results.h"
#include "rewrite.h"
#include "scratch.h"
#include "twofish.h"
#include "workload.h"

extern char** environ;

namespace {

constexpr std::size_t HashFileSize = 1024 * MiB;
constexpr std::size_t CryptFileSize = 256 * MiB;
constexpr std::uint64_t SmallFileSize = MiB;
constexpr std::uint64_t LargeFileSize = std::uint64_t{4} << 30;
// How much of a file a crypt row compares with the bytes it must hold.
constexpr std::size_t CheckedPrefix = 64 * 1024;
constexpr std::uint64_t HashSeed = 100, CryptSeed = 200, SmallSeed = 300;

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// A file's content, chunk k being the pseudo-random stream of seed + k, so that the crypt rows
// can rebuild any part of a file in memory.
void FillContent(std::uint8_t* data, std::size_t size, std::uint64_t seed) {
    for (std::size_t at = 0, k = 0; at < size; at += MiB, ++k) {
        FillRandom(data + at, std::min(MiB, size - at), seed + k);
    }
}

struct TTestFile {
    std::string path;
    TSHA1Digest digest;  // of the content, by OpenSSL
};

// Writes the content of seed to a new file, then reads it back once so the page cache holds it.
TTestFile MakeCachedFile(const char* name, std::size_t size, std::uint64_t seed) {
    TTestFile file{ScratchFile(name), {}};
    std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint8_t> chunk(MiB);
    TOpenSSLSHA1 openssl;
    bool digestOk = openssl.Init();
    for (std::size_t at = 0, k = 0; at < size && out; at += MiB, ++k) {
        const std::size_t count = std::min(MiB, size - at);
        FillRandom(chunk.data(), count, seed + k);
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(count));
        digestOk = digestOk && openssl.Update(chunk.data(), count);
    }
    out.close();
    if (!out || !openssl.Final(file.digest) || !digestOk) {
        throw std::runtime_error("cannot write " + file.path);
    }
    std::ifstream in(file.path, std::ios::binary);
    while (in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(MiB))) {
    }
    return file;
}

// A file of size bytes that are all holes; recreated empty of data on every call.
std::string MakeSparseFile(const char* name, std::uint64_t size) {
    const std::string path = ScratchFile(name);
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (descriptor < 0) {
        throw SystemError("cannot create " + path);
    }
    const bool sized = ftruncate(descriptor, static_cast<off_t>(size)) == 0;
    close(descriptor);
    if (!sized) {
        throw SystemError("cannot size " + path);
    }
    return path;
}

std::vector<std::uint8_t> ReadPrefix(const std::string& path, std::size_t size) {
    std::vector<std::uint8_t> prefix(size);
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(prefix.data()), static_cast<std::streamsize>(size))) {
        throw std::runtime_error("cannot read back " + path);
    }
    return prefix;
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

const TTestFile& HashFile() {
    static const TTestFile file = MakeCachedFile("hash.bin", HashFileSize, HashSeed);
    return file;
}

const TTestFile& CryptTestFile() {
    static const TTestFile file = MakeCachedFile("crypt.bin", CryptFileSize, CryptSeed);
    return file;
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
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * HashFileSize));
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
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * HashFileSize));
    });
}

// What the first bytes of the crypt file are after Encrypt: CBC with IV = Z, the encryption of
// the all-zero block under the key, as the commands do it.
std::vector<std::uint8_t> ExpectedCiphertextPrefix(const TSHA1Digest& key) {
    std::vector<std::uint8_t> prefix(CheckedPrefix);
    FillContent(prefix.data(), prefix.size(), CryptSeed);
    TTwofishContext context;
    TwofishInit(context, key.data(), static_cast<std::int32_t>(key.size()));
    TTwofishBlock iv{};
    TwofishEncryptCBC(context, iv, iv);
    context.IV = iv;
    TwofishReset(context);
    TwofishEncryptCBCBlocks(context, prefix.data(), static_cast<std::int32_t>(CheckedPrefix / 16));
    return prefix;
}

// The guarded rewrite with its records beside the bench's files. False when the file cannot be
// opened; any other outcome than completion is a failure of the row.
bool Rewrite(const std::string& path, const TSHA1Digest& key, TCipherDirection direction) {
    TRewriteOptions options;
    options.RecordFolder = std::filesystem::path(path).parent_path().string() + "/rewrites";
    const TRewriteResult result = RewriteFile(path, key, direction, options);
    if (result.Outcome != TRewriteOutcome::Completed &&
        result.Outcome != TRewriteOutcome::NotOpened) {
        throw std::runtime_error("the rewrite of " + path + " did not complete: " + result.Error);
    }
    return result.Outcome == TRewriteOutcome::Completed;
}

void Crypt(const std::string& path, const TSHA1Digest& key, TCipherDirection direction) {
    if (!Rewrite(path, key, direction)) {
        throw std::runtime_error("cannot open " + path);
    }
}

// Each iteration encrypts and decrypts the file, so it ends as it began, and times the one of
// the two the row is for. Both results are checked against the bytes the file must then hold.
void QuarvelCryptFile(benchmark::State& state, TCipherDirection timed) {
    Guarded(state, [&] {
        const TTestFile& file = CryptTestFile();
        const TSHA1Digest key = BenchKey();
        const auto ciphertext = ExpectedCiphertextPrefix(key);
        std::vector<std::uint8_t> plaintext(CheckedPrefix);
        FillContent(plaintext.data(), plaintext.size(), CryptSeed);
        for (auto _ : state) {
            double seconds = 0;
            for (const TCipherDirection direction :
                 {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
                const auto start = TClock::now();
                Crypt(file.path, key, direction);
                if (direction == timed) {
                    seconds = SecondsSince(start);
                }
                const bool encrypted = direction == TCipherDirection::Encrypt;
                if (ReadPrefix(file.path, CheckedPrefix) != (encrypted ? ciphertext : plaintext)) {
                    throw std::runtime_error(encrypted ? "Encrypt wrote other bytes than CBC"
                                                       : "Decrypt did not restore the file");
                }
            }
            state.SetIterationTime(seconds);
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CryptFileSize));
    });
}

// Our fastest CBC on the same bytes in memory: what the command would cost without the file.
void InMemoryCrypt(benchmark::State& state, TCipherDirection direction) {
    std::vector<std::uint8_t> data(CryptFileSize);
    FillContent(data.data(), data.size(), CryptSeed);
    const TSHA1Digest key = BenchKey();
    TTwofishContext context;
    TwofishInit(context, key.data(), static_cast<std::int32_t>(key.size()));
    const auto blocks = static_cast<std::int32_t>(CryptFileSize / 16);
    for (auto _ : state) {
        if (direction == TCipherDirection::Encrypt) {
            TwofishEncryptCBCBlocks(context, data.data(), blocks);
        } else {
            TwofishDecryptCBCBlocks(context, data.data(), blocks);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CryptFileSize));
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
                                       : MakeCachedFile("small.bin", SmallFileSize, SmallSeed).path;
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
        // The large file is dense after Encrypt: give its 4 GiB back now, not at exit.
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

void RegisterCrypt(TCipherDirection direction) {
    const bool encrypt = direction == TCipherDirection::Encrypt;
    const std::string group = encrypt ? "FileCrypt/Encrypt/" : "FileCrypt/Decrypt/";
    AddBenchmark(
        group + "quarvel-file",
        [direction](benchmark::State& state) { QuarvelCryptFile(state, direction); },
        TTiming::Manual)
        ->Iterations(1);
    AddBenchmark(group + "in-memory", [direction](benchmark::State& state) {
        InMemoryCrypt(state, direction);
    })->Iterations(1);
    AddTableRow({std::string(encrypt ? "Encrypt" : "Decrypt") +
                     ", 256 MiB cached file, CryptFile (I/O costs at most 5 %)",
                 group + "quarvel-file",
                 {group + "in-memory"},
                 0.95});
}

void RegisterPeakMemory(const char* command, const std::string& group, const char* title) {
    for (const bool large : {true, false}) {
        AddBenchmark(
            group + (large ? "4GiB-sparse" : "1MiB"),
            [command, large](benchmark::State& state) { PeakMemory(state, command, large); })
            ->Iterations(1)
            ->Repetitions(1);
    }
    // Constant memory: the 4 GiB file's peak within 5 % of the 1 MiB file's.
    AddTableRow({std::string(title) + " peak memory, 4 GiB sparse file against 1 MiB",
                 group + "4GiB-sparse",
                 {group + "1MiB"},
                 0.95,
                 TRowMeasure::PeakMemory});
}

}  // namespace

void RegisterFileRows() {
    AddBenchmark("FileHash/1GiB/quarvel", QuarvelHashFile)->Iterations(1);
    AddBenchmark("FileHash/1GiB/openssl-process", OpenSSLHashProcess, TTiming::Manual)
        ->Iterations(1);
    AddTableRow({"Create Hash, 1 GiB cached file, HashFileContents against openssl sha1",
                 "FileHash/1GiB/quarvel",
                 {"FileHash/1GiB/openssl-process"},
                 1.0});
    RegisterCrypt(TCipherDirection::Encrypt);
    RegisterCrypt(TCipherDirection::Decrypt);
    RegisterPeakMemory("hash", "PeakMemory/Hash/", "Create Hash");
    RegisterPeakMemory("encrypt", "PeakMemory/Encrypt/", "Encrypt");
}

int RunPeakMemoryChild(const std::string& command, const std::string& path) {
    try {
        bool opened;
        if (command == "hash") {
            TSHA1Digest digest;
            opened = HashFileContents(path, digest);
        } else if (command == "encrypt") {
            opened = Rewrite(path, BenchKey(), TCipherDirection::Encrypt);
        } else {
            std::cerr << "quarvel_bench: unknown command " << command << "\n";
            return 2;
        }
        if (!opened) {
            std::cerr << "quarvel_bench: cannot open " << path << "\n";
            return 1;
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
