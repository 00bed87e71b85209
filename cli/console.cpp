#include "console.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "filelayer.h"
#include "systemerrors.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Set from the signal handler: the first signal's number, 0 for none. A lock-free atomic is safe
// there.
std::atomic<int> FirstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The main thread's own, as every write is.
int OutputErrorCode = 0;
bool OutputErrorSeen = false;

// The characters of the progress line on the terminal now, 0 when none is shown.
std::size_t ShownProgress = 0;

// The characters, not the bytes, of a UTF-8 text: what the terminal's line takes.
std::size_t Characters(const std::string& text) {
    std::size_t count = 0;
    for (const char byte : text) {
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

#ifdef _WIN32

// The numbers of the POSIX signals that stand for the stops, so that 128 and the number is the
// exit status there too: Ctrl-C (SIGINT), the session's end (SIGHUP).
constexpr int InterruptSignal = 2;
constexpr int HangUpSignal = 1;

UINT OldOutputCodePage = 0;

void RestoreCodePage() {
    SetConsoleOutputCP(OldOutputCodePage);
}

// The parts of the run the session's end waits for (TSessionEndWait). Windows' own lock and
// condition, which have no destructor: the session may end while the process runs its static
// destructors.
SRWLOCK SessionLock = SRWLOCK_INIT;
CONDITION_VARIABLE SessionIdle = CONDITION_VARIABLE_INIT;
int SessionWaits = 0;

// The session is ending: the run stops as after a hang-up, and once no part of it that writes
// files is left, the process ends with the first stop's status (129, or 130 after a Ctrl-C
// before). The lock is kept to the end, so that no such part begins meanwhile.
[[noreturn]] void EndSession() {
    int none = 0;
    FirstSignal.compare_exchange_strong(none, HangUpSignal);
    AcquireSRWLockExclusive(&SessionLock);
    while (SessionWaits > 0) {
        SleepConditionVariableSRW(&SessionIdle, &SessionLock, INFINITE, 0);
    }
    ExitProcess(static_cast<UINT>(128 + FirstSignal.load()));
}

// On a thread of the system's. For the console closed, a logoff or a shutdown, Windows ends the
// process as soon as this returns, and at the latest when its time-out for them has passed (5
// seconds by default), so it does not return: EndSession ends the process once the undo is done.
BOOL WINAPI OnControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: {
            int none = 0;
            FirstSignal.compare_exchange_strong(none, InterruptSignal);
            return TRUE;
        }
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            EndSession();
        default:
            return FALSE;
    }
}

// The hidden top-level window that hears the session's end: WM_QUERYENDSESSION is answered yes,
// as a console program has nowhere to say why it would hold the session up, and WM_ENDSESSION
// with the session ending indeed stops the run as the control handler does, not returning, as
// Windows may end the process once it has.
LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_QUERYENDSESSION) {
        return TRUE;
    }
    if (message == WM_ENDSESSION && wParam != FALSE) {
        EndSession();
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The window's thread: the window made, ready set, then its messages until the process ends.
DWORD WINAPI RunSessionWindow(void* ready) {
    WNDCLASSW kind{};
    kind.lpfnWndProc = OnSessionMessage;
    kind.hInstance = GetModuleHandleW(nullptr);
    kind.lpszClassName = L"QuarvelCliSessionEnd";
    const HWND window = RegisterClassW(&kind) != 0
                            ? CreateWindowExW(0, kind.lpszClassName, L"quarvel-cli", WS_OVERLAPPED,
                                              0, 0, 0, 0, nullptr, nullptr, kind.hInstance, nullptr)
                            : nullptr;
    SetEvent(static_cast<HANDLE>(ready));
    if (window == nullptr) {
        return 1;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    return 0;
}

// The window exists once this returns, before any work can start.
void StartSessionWindow() {
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ready == nullptr) {
        return;
    }
    const HANDLE thread = CreateThread(nullptr, 0, RunSessionWindow, ready, 0, nullptr);
    if (thread != nullptr) {
        WaitForSingleObject(ready, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(ready);
}

// The console's text is UTF-8 (StartConsole); stdio's text mode gives each "\n" its "\r".
bool WriteAll(std::FILE* stream, const std::string& bytes, int& code) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size() ||
        std::fflush(stream) != 0) {
        code = errno;
        return false;
    }
    return true;
}

std::size_t TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO information;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &information)) {
        const int columns = information.srWindow.Right - information.srWindow.Left + 1;
        if (columns > 0) {
            return static_cast<std::size_t>(columns);
        }
    }
    return 80;
}

#else

void OnSignal(int number) {
    int none = 0;
    FirstSignal.compare_exchange_strong(none, number);
}

void Catch(int number, bool unlessIgnored) {
    struct sigaction old {};
    if (unlessIgnored && sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
        return;
    }
    // Without SA_RESTART, so that a read of the terminal's password returns at Ctrl-C.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

// All the bytes, in as few writes as the system takes: one for a line that fits a pipe's
// buffer, which a reader then gets whole.
bool WriteAll(int descriptor, const std::string& bytes, int& code) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            code = errno;
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

std::size_t TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

#endif

bool WriteStandardError(const std::string& bytes) {
    int code = 0;
#ifdef _WIN32
    return WriteAll(stderr, bytes, code);
#else
    return WriteAll(STDERR_FILENO, bytes, code);
#endif
}

void WipeProgress() {
    if (ShownProgress == 0) {
        return;
    }
#ifdef _WIN32
    std::string wipe = "\r";
    wipe.append(std::min(ShownProgress, TerminalColumns() - 1), ' ').append("\r");
    WriteStandardError(wipe);
#else
    // Back to the row's start, and the rest of the row erased.
    WriteStandardError("\r\x1B[K");
#endif
    ShownProgress = 0;
}

}  // namespace

void StartConsole() {
#ifdef _WIN32
    OldOutputCodePage = GetConsoleOutputCP();
    if (OldOutputCodePage != 0 && SetConsoleOutputCP(CP_UTF8)) {
        std::atexit(RestoreCodePage);
    }
    SetConsoleCtrlHandler(OnControl, TRUE);
    StartSessionWindow();
#else
    Catch(SIGINT, false);
    Catch(SIGTERM, false);
    Catch(SIGHUP, true);
    Catch(SIGPIPE, true);
#endif
}

#ifdef _WIN32

TSessionEndWait::TSessionEndWait() {
    AcquireSRWLockExclusive(&SessionLock);
    ++SessionWaits;
    ReleaseSRWLockExclusive(&SessionLock);
}

TSessionEndWait::~TSessionEndWait() {
    AcquireSRWLockExclusive(&SessionLock);
    --SessionWaits;
    ReleaseSRWLockExclusive(&SessionLock);
    WakeAllConditionVariable(&SessionIdle);
}

#else

TSessionEndWait::TSessionEndWait() = default;
TSessionEndWait::~TSessionEndWait() = default;

#endif

void WriteOut(const std::string& line) {
    WipeProgress();
    if (OutputErrorSeen) {
        return;
    }
    int code = 0;
#ifdef _WIN32
    const bool written = WriteAll(stdout, line + "\n", code);
#else
    const bool written = WriteAll(STDOUT_FILENO, line + "\n", code);
#endif
    if (!written) {
        OutputErrorSeen = true;
        OutputErrorCode = code;
        WriteError("quarvel-cli: error de escritura: " + SystemReason(code));
    }
}

void WriteError(const std::string& line) {
    WipeProgress();
    WriteStandardError(line + "\n");
}

TStop StopReason() {
    switch (FirstSignal.load()) {
        case 0:
            break;
#ifdef _WIN32
        case HangUpSignal:
            return TStop::HangUp;
#else
        case SIGHUP:
            return TStop::HangUp;
        case SIGPIPE:
            return TStop::BrokenPipe;
#endif
        default:
            return TStop::Interrupt;
    }
    return OutputErrorSeen ? TStop::WriteError : TStop::None;
}

bool StopRequested() {
    return StopReason() != TStop::None;
}

bool Interrupted() {
    return FirstSignal.load() != 0;
}

bool OutputFailed() {
    return OutputErrorSeen;
}

bool ErrorIsTerminal() {
#ifdef _WIN32
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

bool OutputIsTerminal() {
#ifdef _WIN32
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

bool OutputIsPipe() {
#ifdef _WIN32
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
#else
    struct stat status;
    return ::fstat(STDOUT_FILENO, &status) == 0 &&
           (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
#endif
}

std::string FitToColumns(const std::string& text, std::size_t columns) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            if (count == columns) {
                return text.substr(0, at);
            }
            ++count;
        }
    }
    return text;
}

void DrawProgress(const std::string& text, bool lines) {
    if (lines) {
        WriteStandardError(text + "\n");
        return;
    }
    // One column short of the width: a character in the last column leaves some terminals'
    // cursor on the next row.
    const std::size_t columns = TerminalColumns();
    const std::string fitted = FitToColumns(text, columns > 1 ? columns - 1 : 1);
    const std::size_t width = Characters(fitted);
#ifdef _WIN32
    // Spaces over what a longer line before left.
    const std::size_t padding = ShownProgress > width ? ShownProgress - width : 0;
    std::string drawn = "\r";
    drawn.append(fitted).append(padding, ' ');
    WriteStandardError(drawn);
    ShownProgress = width + padding;
#else
    WriteStandardError("\r" + fitted + "\x1B[K");
    ShownProgress = std::max<std::size_t>(width, 1);
#endif
}

void ClearProgress() {
    WipeProgress();
}

std::string SystemReason(int code) {
#ifdef _WIN32
    switch (code) {
        case ERROR_INVALID_NAME:
            return "el nombre no es válido";
        case ERROR_DIRECTORY:
            return "no es una carpeta";
        case ERROR_FILENAME_EXCED_RANGE:
            return "la ruta es demasiado larga";
        case ERROR_NOT_READY:
            return "la unidad no está lista";
        case ERROR_CANT_ACCESS_FILE:
            return "el sistema no puede acceder al archivo";
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return "no se encuentra la ruta de red";
        case ERROR_NO_UNICODE_TRANSLATION:
            return "no es texto UTF-16 válido";
        default:
            break;
    }
#else
    switch (code) {
        case EISDIR:
            return "es una carpeta";
        case ENOTDIR:
            return "una parte de la ruta no es una carpeta";
        case ELOOP:
            return "es un enlace simbólico, que aquí no se sigue";
        case EPIPE:
            return "el programa que leía la salida ha terminado (tubería rota)";
        case ETXTBSY:
            return "otro programa lo está usando";
        case EILSEQ:
            return "no es texto UTF-16 válido";
        default:
            break;
    }
#endif
    QString text = SystemErrorText(code, TFileError::FromCode(code).what());
    if (!text.isEmpty() && text.front().isUpper() && (text.size() == 1 || !text.at(1).isUpper())) {
        text[0] = text.front().toLower();
    }
    return text.toStdString();
}
