#pragma once

// The commands of quarvel-cli. Each takes its parsed arguments and returns the exit status:
// 0 when every file was done, 1 when some file was not, 2 for a refused password (nothing done),
// 130 after Ctrl-C.

#include "arguments.h"

inline constexpr int ExitDone = 0;
inline constexpr int ExitSomeNotDone = 1;
inline constexpr int ExitUsage = 2;
inline constexpr int ExitInterrupted = 130;

int RunCrypt(const TCliArguments& arguments);
int RunHash(const TCliArguments& arguments);
int RunCheck(const TCliArguments& arguments);
int RunProbe(const TCliArguments& arguments);
int RunUnfinished(const TCliArguments& arguments);
int RunForget(const TCliArguments& arguments);
