#pragma once

// What quarvel-cli says and hears: its lines on standard output and standard error, the one
// progress line redrawn on a terminal, and Ctrl-C. Every text is UTF-8; the program's own lines
// are written only from the main thread.

#include <string>

// Once at the start: on Windows, UTF-8 for the console's output (put back at exit); everywhere,
// Ctrl-C and its kin caught (see Interrupted) rather than ending the process.
void StartConsole();

// The line and a line break, on standard output or standard error. A progress line on the
// terminal is wiped first and drawn again by the next DrawProgress.
void WriteOut(const std::string& line);
void WriteError(const std::string& line);

// Standard error is a terminal: the progress line is drawn there.
bool ErrorIsTerminal();

// The progress line, drawn over the last one in place on a terminal. With lines set, each is
// written as a line of its own instead (see ProgressLines).
void DrawProgress(const std::string& text, bool lines);
// Wipes the progress line from the terminal, once the work is over.
void ClearProgress();

// SIGINT or SIGTERM (on Windows Ctrl-C or Ctrl-Break) has arrived since StartConsole.
bool Interrupted();
