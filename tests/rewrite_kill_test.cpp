// The guarded rewrite killed for real: the driver process, which runs the window's routine, gets
// SIGKILL at a random point of its progress while it encrypts or decrypts a large file; a second
// run then brings the file to one side or the other, and the bytes are checked by SHA-1 against
// the original and the full result computed with the reference libraries.
//
// QUARVEL_KILL_ROUNDS (default 10) sets the number of kills, QUARVEL_KILL_MIB (default 256) the
// file's size in MiB, to which a tail of a partial block is added. The files live in the
// temporary folder, which ctest points at /dev/shm where that exists.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "filecommands.h"
#include "layout_reference.h"
#include "recordformat.h"
#include "rewrite.h"
#include "testsupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr std::size_t TailBytes = 7;
constexpr char Password[] = "mata-el-proceso";

int EnvironmentNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

std::string Hex(const TSHA1Digest& digest) {
    std::ostringstream text;
    for (const std::uint8_t byte : digest) {
        text << "0123456789abcdef"[byte >> 4] << "0123456789abcdef"[byte & 15];
    }
    return text.str();
}

// A running driver with its output read line by line. Killed and reaped at the end of its scope
// if the test left it running.
class TDriver {
  public:
    explicit TDriver(const std::vector<std::string>& arguments) {
        int output[2], input[2];
        if (pipe(output) != 0 || pipe(input) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        std::vector<char*> argv;
        std::vector<std::string> words = {QUARVEL_REWRITE_DRIVER};
        words.insert(words.end(), arguments.begin(), arguments.end());
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            Pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(output[1]);
        close(input[0]);
        Output = fdopen(output[0], "r");
        Input = input[1];
    }
    ~TDriver() {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            Wait();
        }
        if (Output != nullptr) {
            std::fclose(Output);
        }
        if (Input >= 0) {
            close(Input);
        }
    }
    TDriver(const TDriver&) = delete;
    TDriver& operator=(const TDriver&) = delete;

    bool Started() const { return Pid > 0 && Output != nullptr; }

    // The next line without its newline; none at the end of the output.
    std::optional<std::string> NextLine() {
        char buffer[4096];
        if (Output == nullptr || std::fgets(buffer, sizeof buffer, Output) == nullptr) {
            return std::nullopt;
        }
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        return line;
    }

    void Kill() { kill(Pid, SIGKILL); }
    // A line on the driver's standard input, which lets a held run go on.
    void Release() { EXPECT_EQ(write(Input, "\n", 1), 1); }

    // The wait status; the process is reaped.
    int Wait() {
        int status = 0;
        while (waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
        }
        Pid = -1;
        return status;
    }

  private:
    pid_t Pid = -1;
    FILE* Output = nullptr;
    int Input = -1;
};

const char* DirectionWord(TCipherDirection direction) {
    return direction == TCipherDirection::Encrypt ? "encrypt" : "decrypt";
}

struct TRunEnd {
    bool Killed = false;     // by our SIGKILL, before its outcome line
    bool Completed = false;  // it printed the outcome Completed
};

// Runs the driver on path; when killAt is given, sends SIGKILL as soon as a progress line shows
// at least that share of the work done (the very first line for a share below 5 %).
TRunEnd RunDriver(const fs::path& records, const fs::path& path, TCipherDirection direction,
                  unsigned threads, std::optional<double> killAt) {
    TDriver driver({"run", records.string(), path.string(), Password, DirectionWord(direction),
                    std::to_string(threads)});
    EXPECT_TRUE(driver.Started());
    TRunEnd end;
    bool sentKill = false;
    while (const auto line = driver.NextLine()) {
        std::istringstream words(*line);
        std::string word;
        words >> word;
        if (word == "outcome") {
            words >> word;
            end.Completed = word == "Completed";
            EXPECT_TRUE(end.Completed || sentKill) << *line;
        } else if (word == "progress" && killAt && !sentKill) {
            long long done = 0, total = 0;
            words >> done >> total;
            if (*killAt < 0.05 || (total > 0 && static_cast<double>(done) >= *killAt * total)) {
                driver.Kill();
                sentKill = true;
            }
        }
    }
    const int status = driver.Wait();
    end.Killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE(end.Killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "wait status " << status;
    return end;
}

// The direction of the file's unfinished record, if it has one.
std::optional<TCipherDirection> UnfinishedDirection(const fs::path& records, const fs::path& path) {
    TDriver driver({"status", records.string(), path.string()});
    EXPECT_TRUE(driver.Started());
    const std::string line = driver.NextLine().value_or("");
    const int status = driver.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (line == "unfinished encrypt") {
        return TCipherDirection::Encrypt;
    }
    if (line == "unfinished decrypt") {
        return TCipherDirection::Decrypt;
    }
    EXPECT_EQ(line, "none");
    return std::nullopt;
}

// The plain file of seeded random bytes and its encryption by the reference, both written to
// the folder, with their digests.
struct TSides {
    fs::path Plain, Encrypted;
    TSHA1Digest PlainSha1, EncryptedSha1;

    const fs::path& Of(TCipherDirection result) const {
        return result == TCipherDirection::Encrypt ? Encrypted : Plain;
    }
    const TSHA1Digest& Sha1Of(TCipherDirection result) const {
        return result == TCipherDirection::Encrypt ? EncryptedSha1 : PlainSha1;
    }
};

TSides MakeSides(const fs::path& folder, std::size_t length) {
    TSides sides{folder / "plain.bin", folder / "encrypted.bin", {}, {}};
    const TReferenceLayout layout(PasswordKey(Password));
    std::ofstream plainOut(sides.Plain, std::ios::binary);
    std::ofstream encryptedOut(sides.Encrypted, std::ios::binary);
    TOpenSslSha1 plainSha1, encryptedSha1;
    std::mt19937_64 random(20261222);
    std::vector<std::uint8_t> plain(MiB), encrypted(MiB);
    TBlock chain = layout.Z;
    for (std::size_t at = 0; at < length; at += MiB) {
        const std::size_t count = std::min(MiB, length - at);
        for (std::size_t i = 0; i < count; ++i) {
            plain[i] = static_cast<std::uint8_t>(random());
        }
        const std::size_t whole = count / 16 * 16;
        for (std::size_t b = 0; b < whole; b += 16) {
            TBlock block;
            for (int j = 0; j < 16; ++j) {
                block[j] = plain[b + j] ^ chain[j];
            }
            chain = layout.E(block);
            std::copy(chain.begin(), chain.end(), encrypted.begin() + b);
        }
        // Only the last piece has a tail: every other one is a whole MiB.
        for (std::size_t j = 0; whole + j < count; ++j) {
            encrypted[whole + j] = j == 0 ? plain[whole] : plain[whole + j] ^ layout.Z[j];
        }
        plainOut.write(reinterpret_cast<const char*>(plain.data()), count);
        encryptedOut.write(reinterpret_cast<const char*>(encrypted.data()), count);
        plainSha1.Update(plain.data(), count);
        encryptedSha1.Update(encrypted.data(), count);
    }
    EXPECT_TRUE(plainOut.good() && encryptedOut.good());
    sides.PlainSha1 = plainSha1.Digest();
    sides.EncryptedSha1 = encryptedSha1.Digest();
    return sides;
}

// The outcome word of a driver run to its end.
std::string OutcomeOf(TDriver& driver) {
    std::string outcome;
    while (const auto line = driver.NextLine()) {
        if (line->rfind("outcome ", 0) == 0) {
            outcome = line->substr(8, line->find(' ', 8) - 8);
        }
    }
    driver.Wait();
    return outcome;
}

// Two processes on one file: while a first rewrite holds it (its driver held at its second
// window's read), a second, through the same path, a hard link or a symlink, is refused and
// changes nothing; the first then completes with the right bytes.
TEST(RewriteTwoProcesses, ASecondProcessIsRefusedWhileTheFirstHoldsTheFile) {
    const TTempFolder folder;
    const TSides sides = MakeSides(folder.Path(), 12 * MiB + TailBytes);
    const fs::path work = folder.Path() / "work.bin";
    fs::copy_file(sides.Plain, work);
    fs::create_hard_link(work, folder.Path() / "link.bin");
    fs::create_symlink(work, folder.Path() / "symlink.bin");
    const fs::path records = folder.Path() / "records";
    TDriver first({"run", records.string(), work.string(), Password, "encrypt", "0",
                   std::to_string(4 * MiB)});
    ASSERT_TRUE(first.Started());
    std::optional<std::string> line;
    while ((line = first.NextLine()) && *line != "held") {
    }
    ASSERT_EQ(line.value_or(""), "held");
    for (const char* name : {"work.bin", "link.bin", "symlink.bin"}) {
        for (const char* direction : {"encrypt", "decrypt"}) {
            TDriver second({"run", records.string(), (folder.Path() / name).string(), Password,
                            direction, "0"});
            EXPECT_EQ(OutcomeOf(second), "Busy") << name << " " << direction;
        }
        TDriver status({"status", records.string(), (folder.Path() / name).string()});
        EXPECT_EQ(status.NextLine().value_or(""), "live") << name;
        status.Wait();
    }
    first.Release();
    EXPECT_EQ(OutcomeOf(first), "Completed");
    EXPECT_EQ(Hex(OpenSslSha1OfFile(work)), Hex(sides.EncryptedSha1));
    EXPECT_FALSE(UnfinishedDirection(records, work));
}

TEST(RewriteKill, RecoveryAfterSigkillGivesOneSideOrTheOther) {
    const int rounds = EnvironmentNumber("QUARVEL_KILL_ROUNDS", 10);
    const std::size_t length =
        static_cast<std::size_t>(EnvironmentNumber("QUARVEL_KILL_MIB", 256)) * MiB + TailBytes;
    const TTempFolder folder;
    const TSides sides = MakeSides(folder.Path(), length);
    const fs::path work = folder.Path() / "work.bin";

    // One run to completion: the driver's result is the reference's.
    fs::copy_file(sides.Plain, work, fs::copy_options::overwrite_existing);
    const TRunEnd full =
        RunDriver(folder.Path() / "records-full", work, TCipherDirection::Encrypt, 0, std::nullopt);
    EXPECT_TRUE(full.Completed);
    ASSERT_EQ(Hex(OpenSslSha1OfFile(work)), Hex(sides.EncryptedSha1));

    std::mt19937 random(8);
    constexpr unsigned ThreadChoices[] = {0, 1, 2, 8};
    auto anyThreads = [&] { return ThreadChoices[random() % 4]; };
    auto anyDirection = [&] {
        return random() % 2 == 0 ? TCipherDirection::Encrypt : TCipherDirection::Decrypt;
    };
    auto anyShare = [&] { return std::uniform_real_distribution<double>(0, 0.9)(random); };
    int interrupted = 0, killedAgain = 0;
    for (int round = 0; round < rounds; ++round) {
        const TCipherDirection direction =
            round % 2 == 0 ? TCipherDirection::Encrypt : TCipherDirection::Decrypt;
        const TCipherDirection opposite = direction == TCipherDirection::Encrypt
                                              ? TCipherDirection::Decrypt
                                              : TCipherDirection::Encrypt;
        const double share = anyShare();
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << DirectionWord(direction)
                                        << " killed at " << share);
        const fs::path records = folder.Path() / ("records-" + std::to_string(round));
        fs::copy_file(sides.Of(opposite), work, fs::copy_options::overwrite_existing);

        const TRunEnd first = RunDriver(records, work, direction, anyThreads(), share);
        std::optional<TCipherDirection> unfinished = UnfinishedDirection(records, work);
        if (!unfinished) {
            // Killed before the first change or after the last: either side, whole.
            const std::string sha1 = Hex(OpenSslSha1OfFile(work));
            EXPECT_TRUE(sha1 == Hex(sides.Sha1Of(direction)) ||
                        (!first.Completed && sha1 == Hex(sides.Sha1Of(opposite))));
            std::printf("round %d: %s, kill at %.2f of the work: %s, no record\n", round,
                        DirectionWord(direction), share,
                        first.Killed ? "killed" : "finished first");
            continue;
        }
        ++interrupted;
        EXPECT_EQ(*unfinished, direction);
        // Recover, now and then killing the recovery too, until no record remains; the last
        // run's direction decides the side.
        TCipherDirection last = direction;
        const int killedBefore = killedAgain;
        for (int attempt = 0; unfinished && attempt < 4; ++attempt) {
            last = anyDirection();
            const bool killAgain = attempt < 2 && random() % 3 == 0;
            killedAgain += killAgain ? 1 : 0;
            RunDriver(records, work, last, anyThreads(),
                      killAgain ? std::optional<double>(anyShare()) : std::nullopt);
            unfinished = UnfinishedDirection(records, work);
        }
        std::printf("round %d: %s, killed at %.2f of the work, recovered by %s%s\n", round,
                    DirectionWord(direction), share, DirectionWord(last),
                    killedAgain > killedBefore ? " after killed recoveries" : "");
        EXPECT_FALSE(unfinished) << "a record remains after the recovery runs";
        EXPECT_EQ(Hex(OpenSslSha1OfFile(work)), Hex(sides.Sha1Of(last)))
            << "after recovery by " << DirectionWord(last);
    }
    // A round whose kill landed before the first change or after the last tests less; at least
    // one must have left work unfinished for this test to have tested recovery at all.
    EXPECT_GT(interrupted, 0);
    RecordProperty("rounds", rounds);
    RecordProperty("interrupted", interrupted);
    RecordProperty("recoveries_killed_again", killedAgain);
    std::printf("%d rounds, %d left unfinished work, %d recoveries killed again\n", rounds,
                interrupted, killedAgain);
}

// Files whose sectors a linear check cannot tell from their decryption: zeros, 0xFF, a pattern of
// 32 bytes, and a disk image of random islands in zeros. Each is the input of an Encrypt and of a
// Decrypt, killed part-way and repaired by the same command and by the opposite one; the file ends
// byte for byte as the command's result or as the input.
TEST(RewriteKill, FilesThatRepeatOneBlockComeBackWhole) {
    constexpr std::size_t Length = 32 * MiB + TailBytes;
    const TTempFolder folder;
    const fs::path work = folder.Path() / "work.bin";
    const TReferenceLayout layout(PasswordKey(Password));
    std::mt19937 random(23);
    const auto sha1 = [](const TBytes& bytes) {
        return Hex(OpenSslSha1(bytes.data(), bytes.size()));
    };
    for (const char* content : {"zeros", "ones", "pattern", "sparse"}) {
        TBytes input(Length, 0);
        if (std::string(content) == "ones") {
            std::fill(input.begin(), input.end(), 0xFF);
        } else if (std::string(content) == "pattern") {
            for (std::size_t i = 0; i < Length; ++i) {
                input[i] = static_cast<std::uint8_t>("Quarvel: a pattern of 32 bytes.\n"[i % 32]);
            }
        } else if (std::string(content) == "sparse") {
            for (std::size_t at = random() % MiB; at < Length; at += MiB / 2 + random() % MiB) {
                const std::size_t island =
                    std::min<std::size_t>(4096 + random() % 65536, Length - at);
                for (std::size_t i = 0; i < island; ++i) {
                    input[at + i] = static_cast<std::uint8_t>(random());
                }
            }
        }
        for (const TCipherDirection direction :
             {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
            const TBytes result = direction == TCipherDirection::Encrypt ? layout.Encrypt(input)
                                                                         : layout.Decrypt(input);
            const TCipherDirection opposite = direction == TCipherDirection::Encrypt
                                                  ? TCipherDirection::Decrypt
                                                  : TCipherDirection::Encrypt;
            for (const TCipherDirection repair : {direction, opposite}) {
                // Held at its sixth window's read, the run writes five windows at most: the kill
                // comes once it has written from one to five of them, and always mid-run.
                constexpr std::size_t WindowBytes = std::size_t{DefaultRewriteWindowSectors} * 512;
                const std::size_t windows = 1 + random() % 5;
                SCOPED_TRACE(testing::Message()
                             << content << ", " << DirectionWord(direction) << " killed after "
                             << windows << " windows, repaired by " << DirectionWord(repair));
                const fs::path records = folder.Path() / "records";
                fs::remove_all(records);
                WriteBytes(work, input);
                {
                    TDriver driver({"run", records.string(), work.string(), Password,
                                    DirectionWord(direction), "0",
                                    std::to_string(5 * WindowBytes)});
                    ASSERT_TRUE(driver.Started());
                    while (const auto line = driver.NextLine()) {
                        std::istringstream words(*line);
                        std::string word;
                        long long done = 0;
                        if (words >> word >> done && word == "progress" &&
                            static_cast<std::size_t>(done) >= windows * WindowBytes) {
                            break;
                        }
                    }
                    driver.Kill();
                    const int status = driver.Wait();
                    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
                }
                ASSERT_EQ(UnfinishedDirection(records, work), direction);
                const TRunEnd second = RunDriver(records, work, repair, 0, std::nullopt);
                EXPECT_TRUE(second.Completed);
                EXPECT_FALSE(UnfinishedDirection(records, work));
                EXPECT_EQ(Hex(OpenSslSha1OfFile(work)), sha1(repair == direction ? result : input));
            }
        }
    }
}

}  // namespace
