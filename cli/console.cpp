#include "console.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// Set from the signal handler: a lock-free atomic is safe there.
std::atomic<bool> InterruptFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The width of the progress line on the terminal now, 0 when none is shown.
std::size_t ShownProgress = 0;

void WipeProgress() {
    if (ShownProgress > 0) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(ShownProgress), "");
        std::fflush(stderr);
        ShownProgress = 0;
    }
}

// The characters, not the bytes, of a UTF-8 text: what the terminal's line takes.
std::size_t Characters(const std::string& text) {
    std::size_t count = 0;
    for (const char byte : text) {
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

#ifdef _WIN32
UINT OldOutputCodePage = 0;

void RestoreCodePage() {
    SetConsoleOutputCP(OldOutputCodePage);
}

BOOL WINAPI OnControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        InterruptFlag.store(true);
        return TRUE;
    }
    return FALSE;
}
#else
void OnSignal(int) {
    InterruptFlag.store(true);
}
#endif

}  // namespace

void StartConsole() {
#ifdef _WIN32
    OldOutputCodePage = GetConsoleOutputCP();
    if (OldOutputCodePage != 0 && SetConsoleOutputCP(CP_UTF8)) {
        std::atexit(RestoreCodePage);
    }
    SetConsoleCtrlHandler(OnControl, TRUE);
#else
    // Without SA_RESTART, so that a read of the terminal's password returns at Ctrl-C.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

void WriteOut(const std::string& line) {
    WipeProgress();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void WriteError(const std::string& line) {
    WipeProgress();
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool ErrorIsTerminal() {
#ifdef _WIN32
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

void DrawProgress(const std::string& text, bool lines) {
    if (lines) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        return;
    }
    const std::size_t width = Characters(text);
    // Spaces over what a longer line before left.
    const int padding = ShownProgress > width ? static_cast<int>(ShownProgress - width) : 0;
    std::fprintf(stderr, "\r%s%*s", text.c_str(), padding, "");
    std::fflush(stderr);
    ShownProgress = width + static_cast<std::size_t>(padding);
}

void ClearProgress() {
    WipeProgress();
}

bool Interrupted() {
    return InterruptFlag.load();
}
