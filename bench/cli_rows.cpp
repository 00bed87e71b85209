// quarvel-cli rows: the real program as a process, timed from its start to its exit as a user
// waits for it, beside the same program on other jobs, its ceiling (as many Twofish-CBC chains as
// files, in memory, on as many threads), gpg, openssl and age run once per file, sha1sum, and
// SHA1Update in memory; and its peak memory for more and larger files.
//
// The files live on /dev/shm (cached), in a folder of their own under the scratch folder,
// removed at exit. The program's records go to a records folder there too (XDG_DATA_HOME). The
// rows of small files on the disk have their files and records under $TMPDIR, where every flush
// is paid.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "recordformat.h"
#include "results.h"
#include "scratch.h"
#include "twofish.h"
#include "workload.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr std::size_t ManyFiles = 16;
// One more wave of files than ManyFiles gives on 15 cores: two of 15, when all start at once.
constexpr std::size_t MoreFiles = 30;
constexpr std::size_t ManyFileSize = 64 * MiB;
constexpr std::size_t SmallFiles = 1000;
constexpr std::size_t HashedFiles = 3000;
constexpr std::size_t SmallFileSize = 4096;
constexpr std::size_t HashFileSize = 1024 * MiB;
// The per-file references take as many files per run as keep one run near a few seconds.
constexpr std::size_t GpgFiles = 40;
constexpr std::size_t OpensslFiles = 200;
constexpr char Password[] = "banco de pruebas";

struct TRun {
    double Seconds = 0;
};

// Runs the command line with its output to /dev/null, its environment this process's with the
// given NAME=VALUE words put first; throws unless it exits with 0.
TRun Run(const std::vector<std::string>& command,
         const std::vector<std::string>& environment = {}) {
    std::vector<char*> envp;
    for (const std::string& word : environment) {
        envp.push_back(const_cast<char*>(word.c_str()));
    }
    for (char** at = environ; *at != nullptr; ++at) {
        envp.push_back(*at);
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    const TClock::time_point start = TClock::now();
    pid_t child;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + command.front());
    }
    int status;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(command.front() + " " + command[1] + " failed");
    }
    return {std::chrono::duration<double>(TClock::now() - start).count()};
}

// The folder of this group's files and records, made on first use with its files.
struct TCliFiles {
    fs::path Folder;
    std::string PasswordFile;
    std::string GpgHome;
    // age's recipient, whose key it made at the start, and the file of that key.
    std::string AgeRecipient;
    std::vector<std::string> More;    // 30 of 64 MiB
    std::vector<std::string> Many;    // the first 16 of them
    std::vector<std::string> Small;   // 1000 of 4 KiB
    std::vector<std::string> Hashed;  // 3000 of 4 KiB
    std::string Large;                // 1 GiB
};

void WriteFile(const std::string& path, std::size_t size, std::uint64_t seed) {
    std::vector<std::uint8_t> bytes = RandomBuffer(std::min(size, 64 * MiB), seed);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t done = 0; done < size; done += bytes.size()) {
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(std::min(bytes.size(), size - done)));
    }
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

void RemoveCliFiles();

// Never destroyed: the removal at exit still needs its paths.
TCliFiles& Files() {
    static TCliFiles& files = *new TCliFiles([] {
        TCliFiles made;
        made.Folder = ScratchFile("cli", TScratchPlace::Memory);
        fs::create_directories(made.Folder / "data");
        fs::create_directories(made.Folder / "gnupg");
        fs::permissions(made.Folder / "gnupg", fs::perms::owner_all);
        std::atexit(RemoveCliFiles);
        // The program's records folder, and gpg's, are this run's own.
        setenv("XDG_DATA_HOME", (made.Folder / "data").c_str(), 1);
        made.GpgHome = made.Folder / "gnupg";
        made.PasswordFile = made.Folder / "clave";
        std::ofstream(made.PasswordFile) << Password << "\n";
        // As a user keeps one: the command warns of a password file that others may read.
        fs::permissions(made.PasswordFile, fs::perms::owner_read | fs::perms::owner_write);
        for (std::size_t i = 0; i < MoreFiles; ++i) {
            made.More.push_back(made.Folder / ("grande-" + std::to_string(i)));
            WriteFile(made.More.back(), ManyFileSize, 500 + i);
        }
        made.Many.assign(made.More.begin(), made.More.begin() + ManyFiles);
        fs::create_directories(made.Folder / "small");
        for (std::size_t i = 0; i < SmallFiles; ++i) {
            made.Small.push_back(made.Folder / "small" / ("p-" + std::to_string(i)));
            WriteFile(made.Small.back(), SmallFileSize, 2000 + i);
        }
        fs::create_directories(made.Folder / "hashed");
        for (std::size_t i = 0; i < HashedFiles; ++i) {
            made.Hashed.push_back(made.Folder / "hashed" / ("h-" + std::to_string(i)));
            WriteFile(made.Hashed.back(), SmallFileSize, 5000 + i);
        }
        made.Large = made.Folder / "hash-1GiB";
        WriteFile(made.Large, HashFileSize, 600);
        return made;
    }());
    return files;
}

void RemoveCliFiles() {
    // gpg leaves its agent running on its home folder.
    const std::string stopAgent =
        "gpgconf --homedir '" + Files().GpgHome + "' --kill gpg-agent >/dev/null 2>&1";
    if (std::system(stopAgent.c_str()) != 0) {
        // Nothing left to stop.
    }
    std::error_code ignored;
    fs::remove_all(Files().Folder, ignored);
}

// The small files of the rows on the disk, and a records folder of their own beside them.
struct TDiskFiles {
    fs::path Folder;
    std::vector<std::string> Small;  // 1000 of 4 KiB
    // XDG_DATA_HOME=..., the records on the disk too.
    std::string Records;
};

void RemoveDiskFiles();

TDiskFiles& DiskFiles() {
    static TDiskFiles& files = *new TDiskFiles([] {
        TDiskFiles made;
        made.Folder = ScratchFile("cli-disk", TScratchPlace::Disk);
        fs::create_directories(made.Folder / "data");
        fs::create_directories(made.Folder / "small");
        std::atexit(RemoveDiskFiles);
        made.Records = "XDG_DATA_HOME=" + (made.Folder / "data").string();
        for (std::size_t i = 0; i < SmallFiles; ++i) {
            made.Small.push_back(made.Folder / "small" / ("p-" + std::to_string(i)));
            WriteFile(made.Small.back(), SmallFileSize, 2000 + i);
        }
        return made;
    }());
    return files;
}

void RemoveDiskFiles() {
    std::error_code ignored;
    fs::remove_all(DiskFiles().Folder, ignored);
}

// age's recipient, of a key made once in the files' folder: its public key, which age-keygen
// writes in a comment of the key file.
const std::string& AgeRecipient() {
    static const std::string recipient = [] {
        const std::string key = (Files().Folder / "age-key").string();
        Run({"age-keygen", "-o", key});
        std::ifstream in(key);
        const std::string lead = "# public key: ";
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(lead, 0) == 0) {
                return line.substr(lead.size());
            }
        }
        throw std::runtime_error("age-keygen wrote no public key");
    }();
    return recipient;
}

// age on each file, as many at once as cores (xargs -P), each output synced before its process
// ends (sync -d: its data, as the command's final flush), through a shell per file.
std::vector<std::string> AgeEach(const std::vector<std::string>& files, unsigned cores) {
    std::string list;
    for (const std::string& file : files) {
        list += file + '\n';
    }
    const std::string listFile = files.front() + ".list";
    std::ofstream(listFile) << list;
    return {"sh", "-c",
            "xargs -P " + std::to_string(cores) +
                " -n 1 sh -c 'age -r \"$0\" -o \"$1.age\" \"$1\" && exec sync -d \"$1.age\"' " +
                AgeRecipient() + " < '" + listFile + "'"};
}

void RemoveAgeOutputs(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        std::error_code ignored;
        fs::remove(file + ".age", ignored);
    }
}

std::vector<std::string> Cli(const std::vector<std::string>& words,
                             const std::vector<std::string>& files) {
    // Another build's program in the same rows, to set it beside this one's.
    const char* other = std::getenv("QUARVEL_BENCH_CLI");
    std::vector<std::string> command = {other != nullptr ? other : QUARVEL_CLI_PROGRAM};
    command.insert(command.end(), words.begin(), words.end());
    command.insert(command.end(), files.begin(), files.end());
    return command;
}

std::vector<std::string> CryptWords(unsigned jobs, const char* command = "encrypt") {
    std::vector<std::string> words = {command, "--password-file", Files().PasswordFile};
    // The files are random bytes, which decrypt to random bytes again: of no kind the judgement
    // knows, so a decrypt would take them for files of another password.
    if (std::string(command) == "decrypt") {
        words.push_back("--no-kind-check");
    }
    if (jobs > 0) {
        words.push_back("--jobs");
        words.push_back(std::to_string(jobs));
    }
    return words;
}

// One run of the command per iteration, bytes counted for each; before each, untimed, prepare()
// (the encrypt before a decrypt) and after it done().
template <class Command, class Prepare = void (*)(), class Done = void (*)()>
void Timed(
    benchmark::State& state, std::size_t bytes, Command command, Prepare prepare = [] {},
    Done done = [] {}, const std::vector<std::string>& environment = {}) {
    try {
        for (auto _ : state) {
            prepare();
            state.SetIterationTime(Run(command(), environment).Seconds);
            done();
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// A number of runs of command(i), one per file, timed together.
template <class Command>
void TimedPerFile(benchmark::State& state, std::size_t count, Command command) {
    try {
        for (auto _ : state) {
            double seconds = 0;
            for (std::size_t i = 0; i < count; ++i) {
                seconds += Run(command(i)).Seconds;
            }
            state.SetIterationTime(seconds);
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count) *
                                static_cast<std::int64_t>(SmallFileSize));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// The peak is the program's own only when its process was forked from a small one: a process
// started from this one, whose memory holds the in-memory rows' buffers, starts with that much
// counted (Linux keeps the larger of the peaks before and after exec). So a fresh
// quarvel_bench forks it and reports its peak (RunPeakOfChild).
// The encrypt or decrypt on jobs (0: the default); a decrypt's files encrypted first, untimed.
void PeakOf(benchmark::State& state, const std::vector<std::string>& files, unsigned jobs = 4,
            const char* direction = "encrypt") {
    try {
        const std::string report = (Files().Folder / "peak").string();
        const bool decrypt = std::string(direction) == "decrypt";
        for (auto _ : state) {
            if (decrypt) {
                Run(Cli(CryptWords(0), files));
            }
            std::vector<std::string> command = {"/proc/self/exe", PeakOfChildFlag, report};
            const std::vector<std::string> cli = Cli(CryptWords(jobs, direction), files);
            command.insert(command.end(), cli.begin(), cli.end());
            const TRun run = Run(command);
            long peak = -1;
            std::ifstream(report) >> peak;
            if (peak <= 0) {
                throw std::runtime_error("no peak reported");
            }
            state.SetIterationTime(run.Seconds);
            state.counters[PeakMemoryCounter] = static_cast<double>(peak);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// count Twofish-CBC chains of ManyFileSize bytes each, in memory, on threads threads that take
// them one after another: on one thread, the one-job work of the many-files rows; on count
// threads, one chain each, what the processor gives that many files' chains side by side, the
// ceiling of the command's rows on as many files. Each thread runs its chains through a buffer of
// its own of ChainBufferSize bytes, again and again as one chain, so that the count of files need
// not be held in memory at once; the threads are started, and their buffers filled, before the
// clock.
constexpr std::size_t ChainBufferSize = 4 * MiB;

void Chains(benchmark::State& state, std::size_t count, unsigned threads, bool decrypt) {
    const TSHA1Digest key = BenchKey();
    const auto blocks = static_cast<std::int32_t>(ChainBufferSize / sizeof(TTwofishBlock));
    for (auto _ : state) {
        std::vector<std::vector<std::uint8_t>> buffers(threads);
        for (unsigned t = 0; t < threads; ++t) {
            buffers[t] = RandomBuffer(ChainBufferSize, t + 1);
        }
        std::atomic<std::size_t> next{0};
        std::latch ready(threads + 1), go(1);
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                TTwofishContext context;
                TTwofishBurnGuard burn(context);
                ready.count_down();
                go.wait();
                for (std::size_t i = next++; i < count; i = next++) {
                    TwofishInit(context, key.data(), static_cast<std::int32_t>(key.size()));
                    for (std::size_t done = 0; done < ManyFileSize; done += ChainBufferSize) {
                        if (decrypt) {
                            TwofishDecryptCBCBlocks(context, buffers[t].data(), blocks);
                        } else {
                            TwofishEncryptCBCBlocks(context, buffers[t].data(), blocks);
                        }
                    }
                }
            });
        }
        ready.arrive_and_wait();
        const TClock::time_point start = TClock::now();
        go.count_down();
        for (std::thread& thread : pool) {
            thread.join();
        }
        state.SetIterationTime(std::chrono::duration<double>(TClock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * ManyFileSize));
}

void Add(const std::string& name, std::function<void(benchmark::State&)> body) {
    AddBenchmark(name, std::move(body), TTiming::Manual)->Iterations(1);
}

// The records folders of the rows of records at scale: an empty one, and one of ScaleRecords
// records of other files on the files' own volume, each a header and a block, as the program
// writes them. Their data folders stand in for XDG_DATA_HOME.
constexpr int ScaleRecords = 10000;
constexpr std::size_t ScaleFiles = 200;

fs::path ScaleDataFolder(bool many) {
    static const fs::path folders = [] {
        const fs::path base = Files().Folder / "scale";
        for (const char* name : {"none", "many"}) {
            const fs::path records = base / name / "quarvel" / "rewrites";
            fs::create_directories(records);
            fs::permissions(records, fs::perms::owner_all);
        }
        const fs::path records = base / "many" / "quarvel" / "rewrites";
        struct stat status {};
        if (stat(Files().Folder.c_str(), &status) != 0) {
            throw std::runtime_error("cannot stat the files' folder");
        }
        for (int i = 0; i < ScaleRecords; ++i) {
            TRecordHeader header;
            header.Length = SmallFileSize;
            header.Identity = {static_cast<std::uint64_t>(status.st_dev),
                               std::uint64_t{1} << 40 | static_cast<std::uint64_t>(i)};
            header.WindowSectors = 8;
            header.Path = (Files().Folder / "gone" / ("other-" + std::to_string(i))).string();
            header.Salt = NewRecordSalt(header.Identity, header.Path);
            std::vector<std::uint8_t> bytes = EncodeHeader(header);
            std::vector<std::uint8_t> block;
            EncodeBlock(header, 0, std::vector<std::uint64_t>(8, 1), block);
            bytes.insert(bytes.end(), block.begin(), block.end());
            std::ofstream out(records / RecordName(header.Identity, header.Path), std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        return base;
    }();
    return folders / (many ? "many" : "none");
}

// One run of command per iteration with the records folder of ScaleDataFolder(many), the other
// rows' own restored after it.
void TimedWithRecords(benchmark::State& state, bool many, std::size_t bytes,
                      const std::function<std::vector<std::string>()>& command) {
    try {
        const fs::path data = ScaleDataFolder(many);
        const std::string own = (Files().Folder / "data").string();
        for (auto _ : state) {
            const std::vector<std::string> words = command();
            setenv("XDG_DATA_HOME", data.c_str(), 1);
            const TRun run = Run(words);
            setenv("XDG_DATA_HOME", own.c_str(), 1);
            state.SetIterationTime(run.Seconds);
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// Records at scale: with ScaleRecords records of other files in the records folder, hash of
// ScaleFiles small files and an encrypt of one take at most three times their time with none.
void RegisterRecordScaleRows() {
    const auto scaleFiles = [] {
        return std::vector<std::string>(Files().Small.begin(),
                                        Files().Small.begin() + static_cast<long>(ScaleFiles));
    };
    for (const bool many : {false, true}) {
        const std::string records = many ? "records-10000" : "records-none";
        Add("CLI/Hash200x4KiB/" + records, [=](benchmark::State& state) {
            TimedWithRecords(state, many, ScaleFiles * SmallFileSize,
                             [=] { return Cli({"hash"}, scaleFiles()); });
        });
        Add("CLI/Encrypt1x4KiB/" + records, [=](benchmark::State& state) {
            TimedWithRecords(state, many, SmallFileSize,
                             [] { return Cli(CryptWords(0), {Files().Small.back()}); });
        });
    }
    AddTableRow(
        {"quarvel-cli hash, 200 files of 4 KiB, with 10,000 records of other files in the "
         "records folder, against none",
         "CLI/Hash200x4KiB/records-10000",
         {"CLI/Hash200x4KiB/records-none"},
         1.0 / 3});
    AddTableRow(
        {"quarvel-cli encrypt, a file of 4 KiB, with 10,000 records of other files in the "
         "records folder, against none",
         "CLI/Encrypt1x4KiB/records-10000",
         {"CLI/Encrypt1x4KiB/records-none"},
         1.0 / 3});
}

}  // namespace

int RunPeakOfChild(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[3], argv + 3);
        _exit(127);
    }
    int status;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        return 1;
    }
    std::ofstream(argv[2]) << usage.ru_maxrss << "\n";
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void RegisterCliRows() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double parallelTarget = 0.7 * std::min(16u, cores);
    const std::size_t manyBytes = ManyFiles * ManyFileSize;

    Add("CLI/Encrypt16x64MiB/default-jobs", [=](benchmark::State& state) {
        Timed(state, manyBytes, [] { return Cli(CryptWords(0), Files().Many); });
    });
    Add("CLI/Encrypt16x64MiB/one-job", [=](benchmark::State& state) {
        Timed(state, manyBytes, [] { return Cli(CryptWords(1), Files().Many); });
    });
    AddTableRow({"quarvel-cli encrypt, 16 cached files of 64 MiB, default jobs against one job",
                 "CLI/Encrypt16x64MiB/default-jobs",
                 {"CLI/Encrypt16x64MiB/one-job"},
                 parallelTarget});
    Add("CLI/Encrypt16x64MiB/chains-one-thread",
        [](benchmark::State& state) { Chains(state, ManyFiles, 1, false); });
    // The command against its ceiling: as many chains as files, in memory, on as many threads,
    // encrypting, and decrypting (a file's decryption spreads over threads, but with as many files
    // as cores each file gets one). A decrypt's files are encrypted first, untimed.
    for (const std::size_t count : {ManyFiles, MoreFiles}) {
        const std::string files = std::to_string(count) + "x64MiB";
        const std::size_t bytes = count * ManyFileSize;
        const auto chosen = [count] { return count == ManyFiles ? Files().Many : Files().More; };
        const std::string ceiling = "chains-" + std::to_string(count) + "-threads";
        for (const bool decrypt : {false, true}) {
            const std::string group = std::string(decrypt ? "CLI/Decrypt" : "CLI/Encrypt") + files;
            if (count != ManyFiles || decrypt) {
                Add(group + "/default-jobs", [=](benchmark::State& state) {
                    if (decrypt) {
                        Timed(
                            state, bytes, [=] { return Cli(CryptWords(0, "decrypt"), chosen()); },
                            [=] { Run(Cli(CryptWords(0), chosen())); });
                    } else {
                        Timed(state, bytes, [=] { return Cli(CryptWords(0), chosen()); });
                    }
                });
            }
            Add(group + "/" + ceiling, [=](benchmark::State& state) {
                Chains(state, count, static_cast<unsigned>(count), decrypt);
            });
            AddTableRow({std::string("quarvel-cli ") + (decrypt ? "decrypt" : "encrypt") + ", " +
                             std::to_string(count) +
                             " cached files of 64 MiB, default jobs, against as many chains in "
                             "memory on as many threads",
                         group + "/default-jobs",
                         {group + "/" + ceiling},
                         0.85});
        }
    }
    AddTableRow(
        {"TwofishEncryptCBCBlocks, 16 chains of 64 MiB in memory, on 16 threads against one",
         "CLI/Encrypt16x64MiB/chains-16-threads",
         {"CLI/Encrypt16x64MiB/chains-one-thread"},
         0.0});

    Add("CLI/Encrypt1000x4KiB/quarvel-cli", [](benchmark::State& state) {
        Timed(state, SmallFiles * SmallFileSize, [] { return Cli(CryptWords(0), Files().Small); });
    });
    AddBenchmark(
        "CLI/Encrypt1000x4KiB/gpg-per-file",
        [](benchmark::State& state) {
            TimedPerFile(state, GpgFiles, [](std::size_t i) {
                const std::string& in = Files().Small[i];
                return std::vector<std::string>{"gpg",
                                                "--batch",
                                                "--yes",
                                                "--quiet",
                                                "--no-symkey-cache",
                                                "--homedir",
                                                Files().GpgHome,
                                                "--pinentry-mode",
                                                "loopback",
                                                "--passphrase-file",
                                                Files().PasswordFile,
                                                "--symmetric",
                                                "--cipher-algo",
                                                "TWOFISH",
                                                "-o",
                                                in + ".gpg",
                                                in};
            });
        },
        TTiming::Manual)
        ->Iterations(1)
        ->Repetitions(5);
    Add("CLI/Encrypt1000x4KiB/openssl-per-file", [](benchmark::State& state) {
        TimedPerFile(state, OpensslFiles, [](std::size_t i) {
            const std::string& in = Files().Small[i];
            return std::vector<std::string>{"openssl",  "enc",   "-aes-256-ctr",
                                            "-pbkdf2",  "-pass", "file:" + Files().PasswordFile,
                                            "-in",      in,      "-out",
                                            in + ".enc"};
        });
    });
    AddTableRow(
        {"quarvel-cli encrypt, 1000 files of 4 KiB in one run, against gpg --symmetric "
         "(Twofish) once per file",
         "CLI/Encrypt1000x4KiB/quarvel-cli",
         {"CLI/Encrypt1000x4KiB/gpg-per-file"},
         20});
    AddTableRow(
        {"quarvel-cli encrypt, 1000 files of 4 KiB in one run, against openssl enc "
         "-aes-256-ctr -pbkdf2 once per file",
         "CLI/Encrypt1000x4KiB/quarvel-cli",
         {"CLI/Encrypt1000x4KiB/openssl-per-file"},
         1});
    Add("CLI/Encrypt1000x4KiB/age-xargs", [=](benchmark::State& state) {
        Timed(
            state, SmallFiles * SmallFileSize, [=] { return AgeEach(Files().Small, cores); }, [] {},
            [] { RemoveAgeOutputs(Files().Small); });
    });
    AddTableRow(
        {"quarvel-cli encrypt, 1000 cached files of 4 KiB in one run, against age -r once "
         "per file, xargs -P as many as cores, each output synced",
         "CLI/Encrypt1000x4KiB/quarvel-cli",
         {"CLI/Encrypt1000x4KiB/age-xargs"},
         0.0});

    // The same 1000 files and their records on the disk, where each of the rewrite's flushes
    // waits for it: against age as above, and against the command on each of a few jobs, the best
    // of which the default is to be within 5 % of.
    const std::size_t smallBytes = SmallFiles * SmallFileSize;
    Add("CLI/Encrypt1000x4KiBOnDisk/default-jobs", [=](benchmark::State& state) {
        Timed(
            state, smallBytes, [] { return Cli(CryptWords(0), DiskFiles().Small); }, [] {}, [] {},
            {DiskFiles().Records});
    });
    std::vector<std::string> jobRows;
    for (const unsigned jobs : {1u, 2u, 4u, 8u, cores, 2 * cores, 4 * cores}) {
        const std::string name = "CLI/Encrypt1000x4KiBOnDisk/jobs-" + std::to_string(jobs);
        if (std::find(jobRows.begin(), jobRows.end(), name) != jobRows.end()) {
            continue;
        }
        jobRows.push_back(name);
        AddBenchmark(
            name,
            [=](benchmark::State& state) {
                Timed(
                    state, smallBytes, [=] { return Cli(CryptWords(jobs), DiskFiles().Small); },
                    [] {}, [] {}, {DiskFiles().Records});
            },
            TTiming::Manual)
            ->Iterations(1)
            ->Repetitions(5);
    }
    Add("CLI/Encrypt1000x4KiBOnDisk/age-xargs", [=](benchmark::State& state) {
        Timed(
            state, smallBytes, [=] { return AgeEach(DiskFiles().Small, cores); }, [] {},
            [] { RemoveAgeOutputs(DiskFiles().Small); });
    });
    AddTableRow(
        {"quarvel-cli encrypt, 1000 files of 4 KiB on the disk, every flush, against age "
         "-r once per file, xargs -P as many as cores, each output synced",
         "CLI/Encrypt1000x4KiBOnDisk/default-jobs",
         {"CLI/Encrypt1000x4KiBOnDisk/age-xargs"},
         1.5});
    AddTableRow(
        {"quarvel-cli encrypt, 1000 files of 4 KiB on the disk, default jobs against the "
         "best of --jobs 1, 2, 4, 8, and once, twice and four times the cores",
         "CLI/Encrypt1000x4KiBOnDisk/default-jobs", jobRows, 0.95});

    // hash of 3000 cached files of 4 KiB, all named on the command line, against sha1sum given
    // the same names.
    const std::size_t hashedBytes = HashedFiles * SmallFileSize;
    Add("CLI/Hash3000x4KiB/default-jobs", [=](benchmark::State& state) {
        Timed(state, hashedBytes, [] { return Cli({"hash"}, Files().Hashed); });
    });
    Add("CLI/Hash3000x4KiB/one-job", [=](benchmark::State& state) {
        Timed(state, hashedBytes, [] { return Cli({"hash", "--jobs", "1"}, Files().Hashed); });
    });
    Add("CLI/Hash3000x4KiB/sha1sum", [=](benchmark::State& state) {
        Timed(state, hashedBytes, [] {
            std::vector<std::string> command = {"sha1sum"};
            command.insert(command.end(), Files().Hashed.begin(), Files().Hashed.end());
            return command;
        });
    });
    AddTableRow({"quarvel-cli hash, 3000 cached files of 4 KiB, default jobs, against sha1sum",
                 "CLI/Hash3000x4KiB/default-jobs",
                 {"CLI/Hash3000x4KiB/sha1sum"},
                 2.0});
    AddTableRow({"quarvel-cli hash, 3000 cached files of 4 KiB, --jobs 1, against sha1sum",
                 "CLI/Hash3000x4KiB/one-job",
                 {"CLI/Hash3000x4KiB/sha1sum"},
                 0.8});

    Add("CLI/Hash1GiB/quarvel-cli", [](benchmark::State& state) {
        Timed(state, HashFileSize, [] { return Cli({"hash"}, {Files().Large}); });
    });
    Add("CLI/Hash1GiB/sha1sum", [](benchmark::State& state) {
        Timed(state, HashFileSize, [] {
            return std::vector<std::string>{"sha1sum", Files().Large};
        });
    });
    AddTableRow({"quarvel-cli hash, 1 GiB cached file, against SHA1Update in memory",
                 "CLI/Hash1GiB/quarvel-cli",
                 {"FileHash/1GiB/in-memory"},
                 0.97});
    AddTableRow({"quarvel-cli hash, 1 GiB cached file, against sha1sum",
                 "CLI/Hash1GiB/quarvel-cli",
                 {"CLI/Hash1GiB/sha1sum"},
                 1.0});
    Add("CLI/Hash16x64MiB/default-jobs", [=](benchmark::State& state) {
        Timed(state, manyBytes, [] { return Cli({"hash"}, Files().Many); });
    });
    Add("CLI/Hash16x64MiB/one-job", [=](benchmark::State& state) {
        Timed(state, manyBytes, [] { return Cli({"hash", "--jobs", "1"}, Files().Many); });
    });
    AddTableRow({"quarvel-cli hash, 16 cached files of 64 MiB, default jobs against one job",
                 "CLI/Hash16x64MiB/default-jobs",
                 {"CLI/Hash16x64MiB/one-job"},
                 parallelTarget});

    // Peak memory on four jobs: four times the files, and a file 16 times larger, cost the same.
    // (A file shorter than a window takes buffers of its own size, so small files cost less.)
    const auto first = [](std::size_t count) {
        return std::vector<std::string>(Files().Many.begin(),
                                        Files().Many.begin() + static_cast<long>(count));
    };
    const std::pair<const char*, std::function<void(benchmark::State&)>> peaks[] = {
        {"CLIPeak/Encrypt16x64MiB/4jobs",
         [=](benchmark::State& state) { PeakOf(state, first(16)); }},
        {"CLIPeak/Encrypt4x64MiB/4jobs", [=](benchmark::State& state) { PeakOf(state, first(4)); }},
        {"CLIPeak/Encrypt1x64MiB/4jobs", [=](benchmark::State& state) { PeakOf(state, first(1)); }},
        {"CLIPeak/Encrypt1x1GiB/4jobs",
         [](benchmark::State& state) { PeakOf(state, {Files().Large}); }},
    };
    for (const auto& [name, body] : peaks) {
        AddBenchmark(name, body, TTiming::Manual)->Iterations(1)->Repetitions(3);
    }
    // Peak memory at the default jobs, where the 16 files are all in flight at once: each beyond
    // the first may add at most 8 MiB.
    for (const char* direction : {"encrypt", "decrypt"}) {
        const std::string group =
            std::string("CLIPeak/") + (direction[0] == 'e' ? "Encrypt" : "Decrypt");
        AddBenchmark(
            group + "16x64MiB/default-jobs",
            [=](benchmark::State& state) { PeakOf(state, first(16), 0, direction); },
            TTiming::Manual)
            ->Iterations(1)
            ->Repetitions(3);
        AddBenchmark(
            group + "1x64MiB/default-jobs",
            [=](benchmark::State& state) { PeakOf(state, first(1), 0, direction); },
            TTiming::Manual)
            ->Iterations(1)
            ->Repetitions(3);
        AddTableRow({std::string("quarvel-cli ") + direction +
                         " peak memory at the default jobs, 16 files of 64 MiB against one: at "
                         "most 8 MiB for each of the 15 more",
                     group + "16x64MiB/default-jobs",
                     {group + "1x64MiB/default-jobs"},
                     15 * 8,
                     TRowMeasure::PeakMemory});
    }
    AddTableRow({"quarvel-cli encrypt peak memory on 4 jobs, 16 files of 64 MiB against 4",
                 "CLIPeak/Encrypt16x64MiB/4jobs",
                 {"CLIPeak/Encrypt4x64MiB/4jobs"},
                 8,
                 TRowMeasure::PeakMemory});
    AddTableRow({"quarvel-cli encrypt peak memory on 4 jobs, a file of 1 GiB against one of 64 MiB",
                 "CLIPeak/Encrypt1x1GiB/4jobs",
                 {"CLIPeak/Encrypt1x64MiB/4jobs"},
                 8,
                 TRowMeasure::PeakMemory});
    RegisterRecordScaleRows();
}
