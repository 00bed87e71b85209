// quarvel_kinds_bench: how often the judgement before Encrypt and Decrypt (filejudgement.h) lets
// a right password through and how often it stops a wrong one, over a corpus that nobody chose
// for it: regular files sampled from what the system has installed (documentation, icons,
// manual pages, fonts, libraries). make bench runs it after the window's rows.
//
//   Each file's head is encrypted in memory under a random password, as Encrypt would write it.
//   The right password passes when Decrypt under it would ask nothing (the row's target: at least
//   95 %); a wrong password passes when Decrypt under it would ask nothing either (the target: at
//   most 0.1 %), tried with many random passwords per file. Files below JudgedFileBytes are not
//   judged; a sample of them shows why: what the same test would make of them.
//
// The sample: from each folder, its regular files (links not followed) in the order of the SHA-1
// of their paths, taken from the folders in turn, so that every folder gives as many as it can and
// the same machine gives the same files in every run. Nothing is written.
//   build-bench/bench/quarvel_kinds_bench [FILES [WRONG_PASSWORDS_PER_FILE]]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "filehead.h"
#include "filejudgement.h"
#include "filekinds.h"
#include "filelayout.h"
#include "sha1.h"

namespace {

namespace fs = std::filesystem;

const char* const Roots[] = {"/usr/share/doc", "/usr/share/icons", "/usr/share/man",
                             "/usr/share/fonts", "/usr/lib"};

TSHA1Digest Sha1(const std::string& text) {
    TSHA1Context context;
    SHA1Init(context);
    SHA1Update(context, text.data(), static_cast<std::int32_t>(text.size()));
    TSHA1Digest digest;
    SHA1Final(context, digest);
    return digest;
}

// The regular files under root of at least (or, when !longEnough, below) JudgedFileBytes, in
// the order of the SHA-1 of their paths.
std::vector<std::string> FilesUnder(const char* root, bool longEnough) {
    std::vector<std::pair<TSHA1Digest, std::string>> found;
    std::error_code error;
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied,
                                          error);
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        std::error_code statusError;
        if (!walk->is_regular_file(statusError) || walk->is_symlink(statusError)) {
            continue;
        }
        const auto size = walk->file_size(statusError);
        if (statusError || (static_cast<std::int64_t>(size) >= JudgedFileBytes) != longEnough ||
            size == 0) {
            continue;
        }
        const std::string path = walk->path().string();
        found.emplace_back(Sha1(path), path);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [digest, path] : found) {
        paths.push_back(std::move(path));
    }
    return paths;
}

std::vector<std::string> Sample(std::size_t count, bool longEnough) {
    std::vector<std::vector<std::string>> lists;
    for (const char* root : Roots) {
        lists.push_back(FilesUnder(root, longEnough));
    }
    std::vector<std::string> sample;
    for (std::size_t round = 0; sample.size() < count; ++round) {
        bool any = false;
        for (const auto& list : lists) {
            if (round < list.size() && sample.size() < count) {
                sample.push_back(list[round]);
                any = true;
            }
        }
        if (!any) {
            break;
        }
    }
    return sample;
}

// A password of 12 printable characters, keyed as the file layout keys it.
void RandomKey(std::mt19937_64& generator, TTwofishContext& context) {
    std::string password(12, ' ');
    for (char& character : password) {
        character = static_cast<char>('!' + generator() % 94);
    }
    KeyFileContext(context, Sha1(password));
}

// What a file's name says of its kind, for the list of misses: its last extension, or its folder.
std::string NameKind(const std::string& path) {
    const fs::path file(path);
    const std::string extension = file.extension().string();
    return extension.empty() ? "(no extension) in " + file.parent_path().string() : extension;
}

void PrintShare(const char* what, std::size_t count, std::size_t of, const char* target, bool met) {
    std::printf("%-66s %6zu / %-7zu %7.3f %%  %-8s %s\n", what, count, of,
                of == 0 ? 0.0 : 100.0 * static_cast<double>(count) / static_cast<double>(of),
                target,
                *target == '\0' ? ""
                : met           ? "met"
                                : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
    const std::size_t wrongPerFile = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
    std::mt19937_64 generator(20270101);

    const std::vector<std::string> corpus = Sample(files, true);
    std::size_t judged = 0, rightPasses = 0, wrongTrials = 0, wrongPasses = 0;
    std::size_t encryptedTakenForAKind = 0, twiceTold = 0, firstEncryptAsked = 0;
    std::size_t neverEncryptedTold = 0;
    std::map<std::string, std::size_t> misses;
    std::vector<std::string> missedPaths;
    TTwofishContext right, wrong;
    const TTwofishBurnGuard burnRight(right), burnWrong(wrong);
    for (const std::string& path : corpus) {
        TFileHead plain;
        try {
            if (!ReadFileHead(PlatformFileSystem(), path, plain)) {
                continue;
            }
        } catch (const TFileError&) {
            continue;
        }
        if (plain.Length < JudgedFileBytes) {
            continue;
        }
        ++judged;
        RandomKey(generator, right);
        TFileHead encrypted{{}, plain.Length};
        RewriteFileHead(right, plain, TCipherDirection::Encrypt, encrypted.Bytes);

        const TFileJudgement decrypt = JudgeFileHead(encrypted, right, TCipherDirection::Decrypt);
        if (decrypt.Verdict == TFileVerdict::Plausible) {
            ++rightPasses;
        } else {
            ++misses[NameKind(path)];
            missedPaths.push_back(path);
        }
        encryptedTakenForAKind += decrypt.Verdict == TFileVerdict::NotEncrypted ? 1 : 0;
        twiceTold += JudgeFileHead(encrypted, right, TCipherDirection::Encrypt).Verdict ==
                             TFileVerdict::AlreadyEncrypted
                         ? 1
                         : 0;
        firstEncryptAsked += JudgeFileHead(plain, right, TCipherDirection::Encrypt).Verdict ==
                                     TFileVerdict::Plausible
                                 ? 0
                                 : 1;
        neverEncryptedTold += JudgeFileHead(plain, right, TCipherDirection::Decrypt).Verdict ==
                                      TFileVerdict::Plausible
                                  ? 0
                                  : 1;
        for (std::size_t w = 0; w < wrongPerFile; ++w) {
            RandomKey(generator, wrong);
            ++wrongTrials;
            wrongPasses += JudgeFileHead(encrypted, wrong, TCipherDirection::Decrypt).Verdict ==
                                   TFileVerdict::Plausible
                               ? 1
                               : 0;
        }
    }

    // The short files, judged as if they were long enough.
    const std::vector<std::string> shortFiles = Sample(files / 4, false);
    std::size_t shortRead = 0, shortRightPasses = 0, shortWrongTrials = 0, shortWrongPasses = 0;
    for (const std::string& path : shortFiles) {
        TFileHead plain;
        try {
            if (!ReadFileHead(PlatformFileSystem(), path, plain) || plain.Bytes.empty()) {
                continue;
            }
        } catch (const TFileError&) {
            continue;
        }
        ++shortRead;
        RandomKey(generator, right);
        TFileHead encrypted{{}, plain.Length};
        RewriteFileHead(right, plain, TCipherDirection::Encrypt, encrypted.Bytes);
        std::vector<std::uint8_t> decrypted;
        RewriteFileHead(right, encrypted, TCipherDirection::Decrypt, decrypted);
        shortRightPasses +=
            FileKindOf(encrypted.Bytes, true).empty() && !FileKindOf(decrypted, true).empty() ? 1
                                                                                              : 0;
        for (std::size_t w = 0; w < wrongPerFile; ++w) {
            RandomKey(generator, wrong);
            RewriteFileHead(wrong, encrypted, TCipherDirection::Decrypt, decrypted);
            ++shortWrongTrials;
            shortWrongPasses += FileKindOf(decrypted, true).empty() ? 0 : 1;
        }
    }

    std::printf(
        "The judgement before Encrypt and Decrypt over %zu installed files of at least %lld "
        "bytes (%zu wrong passwords each)\n",
        judged, static_cast<long long>(JudgedFileBytes), wrongPerFile);
    PrintShare("Decrypt, the right password: asks nothing", rightPasses, judged, ">=95%",
               rightPasses * 100 >= judged * 95);
    PrintShare("Decrypt, a wrong password: asks nothing", wrongPasses, wrongTrials, "<=0.1%",
               wrongPasses * 1000 <= wrongTrials);
    PrintShare("Decrypt, the encrypted file taken for a kind as it stands", encryptedTakenForAKind,
               judged, "", true);
    PrintShare("Decrypt of the file never encrypted: asks", neverEncryptedTold, judged, "", true);
    PrintShare("Encrypt of the file never encrypted: asks", firstEncryptAsked, judged, "", true);
    PrintShare("Encrypt a second time under the same password: asks", twiceTold, judged, "", true);
    std::printf("Files below %lld bytes, %zu of them, were they judged:\n",
                static_cast<long long>(JudgedFileBytes), shortRead);
    PrintShare("  the right password would pass", shortRightPasses, shortRead, "", true);
    PrintShare("  a wrong password would pass", shortWrongPasses, shortWrongTrials, "", true);
    std::printf("The right password's misses by name (%zu):", judged - rightPasses);
    std::vector<std::pair<std::size_t, std::string>> byCount;
    for (const auto& [name, count] : misses) {
        byCount.emplace_back(count, name);
    }
    std::sort(byCount.rbegin(), byCount.rend());
    for (const auto& [count, name] : byCount) {
        std::printf(" %s %zu;", name.c_str(), count);
    }
    std::printf("\n");
    if (std::getenv("QUARVEL_KINDS_MISSES") != nullptr) {
        for (const std::string& path : missedPaths) {
            std::printf("miss: %s\n", path.c_str());
        }
    }
    return 0;
}
