// cli_driver: quarvel-cli as its own process, on a file system that the test holds at a chosen
// point, for tests that kill it, close its output or change its files there.
//
//   cli_driver ARGUMENTS...
//       Runs quarvel-cli with ARGUMENTS, as the program does, on the platform's files, held as the
//       environment says:
//   QUARVEL_DRIVER_HOLD_READ=OFFSET:PATH
//       The first read of PATH (as the command opens it: absolute) at byte OFFSET or beyond waits,
//       after "held" on standard error, until the line "held" comes on standard input.
//   QUARVEL_DRIVER_HOLD_REMOVED=NAME
//       Once a file whose name ends with NAME (a record) has been removed, the remover waits, after
//       "removed" on standard error, until the line "removed" comes on standard input.
// Standard input is the test's to let the holds go, line by line, in the order it chooses; the
// command reads nothing there.
//
// Each word is a line on the descriptor QUARVEL_DRIVER_SAY_FD names, or on standard error, written
// with one write of its own.

#include <QCoreApplication>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "console.h"
#include "slow_files.h"
#include "wildcards.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

void Say(const char* line) {
#ifdef _WIN32
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
#else
    const char* named = std::getenv("QUARVEL_DRIVER_SAY_FD");
    const int descriptor = named != nullptr ? std::atoi(named) : STDERR_FILENO;
    const std::string text = std::string(line) + "\n";
    if (::write(descriptor, text.data(), text.size()) < 0) {
        std::abort();
    }
#endif
}

// The holds let go so far, by name, from the lines of standard input.
std::mutex GateLock;
std::condition_variable GateOpened;
std::set<std::string> Opened;

void ReadGates() {
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        std::string name = line;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
            name.pop_back();
        }
        {
            const std::lock_guard lock(GateLock);
            Opened.insert(name);
        }
        GateOpened.notify_all();
    }
}

void WaitForGate(const std::string& name) {
    std::unique_lock lock(GateLock);
    GateOpened.wait(lock, [&] { return Opened.count(name) > 0; });
}

class TDriverFiles final : public TPassThroughFileSystem {
  public:
    TSlowFileSystem Slow;
    std::string HoldAfterRemoving;

    std::unique_ptr<TFile> NewFile() override { return Slow.NewFile(); }
    void Remove(const std::string& path) override {
        TPassThroughFileSystem::Remove(path);
        if (!HoldAfterRemoving.empty() && path.ends_with(HoldAfterRemoving)) {
            HoldAfterRemoving.clear();
            Say("removed");
            WaitForGate("removed");
        }
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarvel"));
    StartConsole();
    TDriverFiles files;
    if (const char* hold = std::getenv("QUARVEL_DRIVER_HOLD_READ")) {
        const std::string held = hold;
        const std::size_t colon = held.find(':');
        files.Slow.Target = held.substr(colon + 1);
        files.Slow.Hold(std::strtoll(held.substr(0, colon).c_str(), nullptr, 10), [&files] {
            Say("held");
            WaitForGate("held");
            files.Slow.Release();
        });
    }
    if (const char* removed = std::getenv("QUARVEL_DRIVER_HOLD_REMOVED")) {
        files.HoldAfterRemoving = removed;
    }
    std::thread(ReadGates).detach();
    std::vector<std::string> words;
    std::vector<bool> patterns;
#ifdef _WIN32
    // As the program reads its command line.
    ProgramWords(words, patterns);
#else
    words.assign(argv + 1, argv + argc);
#endif
    return RunQuarvelCli(words, files, patterns);
}
