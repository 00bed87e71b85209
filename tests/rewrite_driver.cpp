// rewrite_driver: the guarded rewrite as its own process, for tests that kill it part-way.
//
//   rewrite_driver run RECORDS PATH PASSWORD encrypt|decrypt THREADS [HOLD_AT]
//       Runs RewriteFile, the routine behind the window's Encrypt and Decrypt buttons, with its
//       records in RECORDS and the key of PASSWORD (its bytes as given). While it works, prints
//       "progress DONE TOTAL working|undoing" each time the done bytes change, then
//       "outcome NAME ERROR". Exit status 0 when the outcome is Completed, 1 otherwise. With
//       HOLD_AT, the first read of the file at that byte or beyond waits, after printing "held",
//       until a line comes on standard input.
//   rewrite_driver status RECORDS PATH
//       Prints "unfinished encrypt|decrypt" when the file has an unfinished record, "live" when
//       a rewrite of it runs now, "damaged" or "other-version" for such a record, else "none".
//
// Every line is flushed as it is printed, so that a test reading them can act on each one at once.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "rewrite.h"
#include "slow_files.h"

namespace {

const char* OutcomeName(TRewriteOutcome outcome) {
    switch (outcome) {
        case TRewriteOutcome::Completed:
            return "Completed";
        case TRewriteOutcome::NotOpened:
            return "NotOpened";
        case TRewriteOutcome::WrongPassword:
            return "WrongPassword";
        case TRewriteOutcome::Changed:
            return "Changed";
        case TRewriteOutcome::OtherVersion:
            return "OtherVersion";
        case TRewriteOutcome::Busy:
            return "Busy";
        case TRewriteOutcome::Damaged:
            return "Damaged";
        case TRewriteOutcome::Ambiguous:
            return "Ambiguous";
        case TRewriteOutcome::Untrusted:
            return "Untrusted";
        case TRewriteOutcome::NoRecord:
            return "NoRecord";
        case TRewriteOutcome::Cancelled:
            return "Cancelled";
        case TRewriteOutcome::FailedUndone:
            return "FailedUndone";
        case TRewriteOutcome::FailedHalfDone:
            return "FailedHalfDone";
        case TRewriteOutcome::FailedUnrecorded:
            return "FailedUnrecorded";
    }
    return "unknown";
}

const char* DirectionName(TCipherDirection direction) {
    return direction == TCipherDirection::Encrypt ? "encrypt" : "decrypt";
}

TSHA1Digest PasswordKey(const std::string& password) {
    TSHA1Context context;
    SHA1Init(context);
    SHA1Update(context, password.data(), static_cast<std::int32_t>(password.size()));
    TSHA1Digest key;
    SHA1Final(context, key);
    return key;
}

int Run(const std::string& records, const std::string& path, const std::string& password,
        TCipherDirection direction, unsigned threads, long long holdAt) {
    TProgress progress;
    TRewriteOptions options;
    options.RecordFolder = records;
    options.Progress = &progress;
    options.Threads = threads;
    TSlowFileSystem slow;
    std::thread release;
    if (holdAt >= 0) {
        slow.Target = path;
        slow.Hold(holdAt, [] {
            std::printf("held\n");
            std::fflush(stdout);
        });
        options.Files = &slow;
        release = std::thread([&slow] {
            // A line, or the end of the input, lets the run go on.
            char line[64];
            const bool gotLine = std::fgets(line, sizeof line, stdin) != nullptr;
            static_cast<void>(gotLine);
            slow.Release();
        });
    }
    const TSHA1Digest key = PasswordKey(password);
    auto rewrite =
        std::async(std::launch::async, [&] { return RewriteFile(path, key, direction, options); });
    // Polled rather than told: the progress record is the window's, which polls it too.
    std::int64_t shown = -1;
    for (;;) {
        const bool finished =
            rewrite.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
        const std::int64_t done = progress.Done();
        if (done != shown) {
            shown = done;
            std::printf("progress %lld %lld %s\n", static_cast<long long>(done),
                        static_cast<long long>(progress.Total()),
                        progress.Phase() == TProgress::TPhase::Working ? "working" : "undoing");
            std::fflush(stdout);
        }
        if (finished) {
            break;
        }
    }
    const TRewriteResult result = rewrite.get();
    if (release.joinable()) {
        release.join();
    }
    std::printf("outcome %s %s\n", OutcomeName(result.Outcome), result.Error.c_str());
    std::fflush(stdout);
    return result.Outcome == TRewriteOutcome::Completed ? 0 : 1;
}

int Status(const std::string& records, const std::string& path) {
    TRewriteOptions options;
    options.RecordFolder = records;
    const auto unfinished = UnfinishedRewriteOf(path, options);
    if (!unfinished) {
        std::printf("none\n");
        return 0;
    }
    switch (unfinished->State) {
        case TRecordState::Unfinished:
            std::printf("unfinished %s\n", DirectionName(unfinished->Direction));
            break;
        case TRecordState::Live:
            std::printf("live\n");
            break;
        case TRecordState::Damaged:
            std::printf("damaged\n");
            break;
        case TRecordState::OtherVersion:
            std::printf("other-version\n");
            break;
        case TRecordState::Untrusted:
            std::printf("untrusted\n");
            break;
    }
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: rewrite_driver run RECORDS PATH PASSWORD encrypt|decrypt THREADS "
                 "[HOLD_AT]\n"
                 "       rewrite_driver status RECORDS PATH\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "status" && argc == 4) {
        return Status(argv[2], argv[3]);
    }
    if (command != "run" || (argc != 7 && argc != 8)) {
        return Usage();
    }
    const std::string direction = argv[5];
    if (direction != "encrypt" && direction != "decrypt") {
        return Usage();
    }
    return Run(argv[2], argv[3], argv[4],
               direction == "encrypt" ? TCipherDirection::Encrypt : TCipherDirection::Decrypt,
               static_cast<unsigned>(std::strtoul(argv[6], nullptr, 10)),
               argc == 8 ? std::strtoll(argv[7], nullptr, 10) : -1);
}
