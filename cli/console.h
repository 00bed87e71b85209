#pragma once

// What quarvel-cli says and hears: its lines on standard output and standard error, the one
// progress line redrawn on a terminal, the signals that stop a run and a standard output that can
// no longer be written. Every text is UTF-8; the program's own lines are written only from the
// main thread.

#include <string>

// Once at the start: on Windows, UTF-8 for the console's output (put back at exit); everywhere,
// Ctrl-C and its kin caught (see Interrupted) rather than ending the process. A hang-up or a
// closed pipe that the parent told the process to ignore (nohup, a shell's trap) stays ignored.
// On Windows the session's end is the hang-up: the console window closed, a logoff or a
// shutdown, heard by the console's control handler and by a hidden window of its own, as Windows
// tells a console program that loads user32 (Qt does) of a logoff or a shutdown only by
// WM_QUERYENDSESSION and WM_ENDSESSION. See TSessionEndWait.
void StartConsole();

// While one lives, the end of the session on Windows waits for it: Windows ends the process as
// soon as the control handler, or the window's WM_ENDSESSION, returns, so neither returns while
// a part of the run that writes files goes on. Such a part, once the stop is heard (StopReason:
// HangUp), undoes what it had begun, and the process ends when the last one goes. With none
// alive the session's end ends the process at once; once it has, none can begin. Nothing to do
// elsewhere: a hang-up there only sets the stop, and the process ends from main.
class TSessionEndWait {
  public:
    TSessionEndWait();
    ~TSessionEndWait();
    TSessionEndWait(const TSessionEndWait&) = delete;
    TSessionEndWait& operator=(const TSessionEndWait&) = delete;
};

// The line and a line break, on standard output or standard error, each in one write, so that
// a program that reads the pipe gets whole lines. A progress line on the terminal is wiped first
// and drawn again by the next DrawProgress. The first failure to write standard output is said
// on standard error as "quarvel-cli: error de escritura: ..."; later lines of standard output
// are dropped (see OutputFailed). A failure on standard error has nowhere to be said.
void WriteOut(const std::string& line);
void WriteError(const std::string& line);

// Why a run stops before its end: a signal, or a standard output that cannot be written. A signal
// counts before the failed write it caused (SIGPIPE comes with the write that meets the closed
// pipe).
enum class TStop {
    None,
    Interrupt,   // SIGINT, SIGTERM; on Windows Ctrl-C, Ctrl-Break
    HangUp,      // SIGHUP: the terminal or the session is gone; on Windows the session's end
    BrokenPipe,  // SIGPIPE: the program reading standard output has ended
    WriteError,  // standard output failed to take a line, with no signal
};
TStop StopReason();
bool StopRequested();
// A signal has arrived since StartConsole (any of those of TStop).
bool Interrupted();
// Standard output failed to take a line; whatever the run printed after that is lost.
bool OutputFailed();

bool ErrorIsTerminal();
bool OutputIsTerminal();
// Standard output goes into a pipe, a FIFO or a socket: to another program, which may write it
// to the same terminal as standard error at moments this one does not know (| tee, | less).
bool OutputIsPipe();

// The progress line, drawn over the last one in place on a terminal and cut to the terminal's
// width, as it stands at each draw, so that it never wraps onto a second row that a later draw
// would leave behind. With lines set, each is written as a line of its own instead (see
// ProgressLinesVariable).
void DrawProgress(const std::string& text, bool lines);
// Wipes the progress line from the terminal, once the work is over.
void ClearProgress();

// Cuts text, UTF-8, to at most columns characters, never inside a character.
std::string FitToColumns(const std::string& text, std::size_t columns);

// The Spanish words, lower case, for what a system error code (errno on POSIX, GetLastError on
// Windows) says of a file: the program's own for the common ones (systemerrors), a few more that
// only the command line meets, and the system's own text for the rest.
std::string SystemReason(int code);
