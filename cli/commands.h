#pragma once

// The commands of quarvel-cli. Each takes its parsed arguments, and the files it works on through
// files (the platform's; a test's that holds or fails them), and returns the exit status: 0 when
// every file was done, 1 when some file was not or standard output failed, 2 for a usage error or
// a refused password (nothing done), and after a signal that stopped the run, 128 and its number:
// 130 for Ctrl-C (and SIGTERM), 129 for a hang-up, 141 for a closed pipe.

#include <cstddef>

#include "arguments.h"
#include "filesystem.h"

inline constexpr int ExitDone = 0;
inline constexpr int ExitSomeNotDone = 1;
inline constexpr int ExitUsage = 2;
inline constexpr int ExitHangUp = 129;
inline constexpr int ExitInterrupted = 130;
inline constexpr int ExitBrokenPipe = 141;

// The lines of probe's password file that are read, at most: each candidate costs a key schedule
// (4 KiB of tables) and a decryption of every file's head, so 10,000 take 40 MiB and a fraction of
// a second per file, and a longer file is the wrong one more often than a list of passwords.
inline constexpr std::size_t MaxProbeCandidates = 10000;

int RunCrypt(const TCliArguments& arguments, TFileSystem& files);
int RunHash(const TCliArguments& arguments, TFileSystem& files);
int RunCheck(const TCliArguments& arguments);
int RunProbe(const TCliArguments& arguments, TFileSystem& files);
int RunUnfinished(const TCliArguments& arguments);
int RunForget(const TCliArguments& arguments, TFileSystem& files);

// The whole program on files: the arguments after the program's name parsed, and the command
// run. StartConsole and the Qt application come first, in main. patterns marks the words that
// are patterns for the program to expand (ExpandFilePatterns): on Windows, where no shell does.
int RunQuarvelCli(const std::vector<std::string>& words, TFileSystem& files,
                  const std::vector<bool>& patterns = {});
