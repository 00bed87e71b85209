#include "scratch.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Fixed arrays rather than strings: the signal handler may read them, and must not allocate.
constexpr int MaxFiles = 16;
constexpr std::size_t MaxPath = 4096;
char Folder[MaxPath];
char Files[MaxFiles][MaxPath];
volatile std::sig_atomic_t FileCount = 0;

void RemoveAndReraise(int signal) {
    RemoveScratch();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void MakeFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quarvel-bench-XXXXXX";
    if (pattern.size() >= MaxPath || mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch folder from " + pattern);
    }
    std::strcpy(Folder, pattern.c_str());
    std::atexit(RemoveScratch);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        std::signal(signal, RemoveAndReraise);
    }
}

}  // namespace

std::string ScratchFile(const char* name) {
    if (Folder[0] == '\0') {
        MakeFolder();
    }
    const std::string path = std::string(Folder) + "/" + name;
    for (int i = 0; i < FileCount; ++i) {
        if (path == Files[i]) {
            return path;
        }
    }
    if (FileCount == MaxFiles || path.size() >= MaxPath) {
        throw std::runtime_error("too many or too long scratch file names");
    }
    std::strcpy(Files[FileCount], path.c_str());
    FileCount = FileCount + 1;
    return path;
}

void RemoveScratch() {
    for (int i = 0; i < FileCount; ++i) {
        unlink(Files[i]);
    }
    if (Folder[0] != '\0') {
        rmdir(Folder);
    }
}
