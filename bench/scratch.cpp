/*
 * Hands out paths in up to two lazily made temporary folders and removes them when the process
 * ends. ScratchFile makes the folder on first use and records each new path in fixed arrays.
 * RemoveScratch walks those arrays, whether called by exit or by the signal handler.
 */
#include "scratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Fixed arrays rather than strings: the signal handler may read them, and must not allocate.
constexpr int MaxFiles = 16;
constexpr std::size_t MaxPath = 4096;
char Folders[2][MaxPath];  // by TScratchPlace
char Files[MaxFiles][MaxPath];
volatile std::sig_atomic_t FileCount = 0;

void RemoveAndReraise(int signal) {
    RemoveScratch();
    // With the default action back, the raise ends the process by the original signal instead of
    // entering this handler again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void InstallRemoval() {
    std::atexit(RemoveScratch);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        std::signal(signal, RemoveAndReraise);
    }
}

bool IsFolder(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

void MakeFolder(TScratchPlace place) {
    const char* base = std::getenv("TMPDIR");
    if (place == TScratchPlace::Memory && IsFolder("/dev/shm")) {
        base = "/dev/shm";
    }
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quarvel-bench-XXXXXX";
    // The length check leaves room for the terminator in the copy below; mkdtemp writes the real
    // name into pattern.
    if (pattern.size() >= MaxPath || mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch folder from " + pattern);
    }
    // Tested before the copy below, so a second folder does not register the removal again.
    if (Folders[0][0] == '\0' && Folders[1][0] == '\0') {
        InstallRemoval();
    }
    std::strcpy(Folders[static_cast<int>(place)], pattern.c_str());
}

}  // namespace

std::string ScratchFile(const char* name, TScratchPlace place) {
    char* folder = Folders[static_cast<int>(place)];
    if (folder[0] == '\0') {
        MakeFolder(place);
    }
    const std::string path = std::string(folder) + "/" + name;
    for (int i = 0; i < FileCount; ++i) {
        if (path == Files[i]) {
            return path;
        }
    }
    // Only a new path gets here: with 16 recorded, a repeated name still returns above.
    if (FileCount == MaxFiles || path.size() >= MaxPath) {
        throw std::runtime_error("too many or too long scratch file names");
    }
    std::strcpy(Files[FileCount], path.c_str());
    // Raised after the copy, so a handler never reads a half-written entry.
    FileCount = FileCount + 1;
    return path;
}

void RemoveScratch() {
    // A name that is a folder, the records folder of the rewrites, is empty unless a rewrite
    // failed.
    for (int i = 0; i < FileCount; ++i) {
        if (unlink(Files[i]) != 0) {
            rmdir(Files[i]);
        }
    }
    // Folders go last, since rmdir needs them empty.
    for (const char* folder : Folders) {
        if (folder[0] != '\0') {
            rmdir(folder);
        }
    }
}
