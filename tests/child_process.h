#pragma once

// A program run as a child process by the tests, its standard input, output and error on pipes:
// run to its end with its output kept whole, or read line by line on standard error while it
// works, so that a test acts on what it says (its progress) and never on time.

#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <sys/types.h>

#include <cstdio>
#endif

class TChild {
  public:
    // program with arguments, in an environment of this process's with extra NAME=VALUE entries.
    TChild(const std::string& program, const std::vector<std::string>& arguments,
           const std::vector<std::string>& environment = {});
#ifdef _WIN32
    // The command line after the program's name as given, quotes and all, for a test of how
    // the child splits it, run in the folder given (this process's own when empty).
    struct TRawWords {
        std::string Words;
        std::string Folder;
    };
    TChild(const std::string& program, const TRawWords& words);
#endif
    ~TChild();
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    bool Started() const;

    // Writes to the child's standard input, then closes it.
    void Input(const std::string& text);

    // The next line of standard error without its line break; none at its end. The child's
    // standard output is read meanwhile only into the pipe, so it must stay below the pipe's
    // size (64 KiB on Linux) until Finish.
    std::optional<std::string> NextErrorLine();
    // The same on standard output, whose standard error must then stay below the pipe's size.
    std::optional<std::string> NextOutLine();

#ifndef _WIN32
    void Signal(int number);
#endif

    // Reads what is left of both outputs and waits for the end. Returns the exit status, or 128
    // plus the signal's number for a child a signal ended.
    int Finish();
    std::string Out, Err;

  private:
#ifdef _WIN32
    void Start(std::wstring line, const std::vector<std::string>& environment,
               const std::string& folder);
    PROCESS_INFORMATION Process{};
    HANDLE InputWrite = nullptr, OutRead = nullptr, ErrRead = nullptr;
    std::string ErrPending, OutPending;
    std::optional<std::string> NextLine(HANDLE pipe, std::string& pending, std::string& kept);
#else
    pid_t Pid = -1;
    int InputFd = -1, OutFd = -1, ErrFd = -1;
    // Read from standard error or output but not yet handed out as lines.
    std::string ErrPending, OutPending;
    std::optional<std::string> NextLine(int& fd, std::string& pending, std::string& kept);
#endif
    bool Finished = false;
    int Status = -1;
};

struct TRunResult {
    int Status;
    std::string Out, Err;
};

// Runs the program to its end, with input on its standard input.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input = {},
                      const std::vector<std::string>& environment = {});
