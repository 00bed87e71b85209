#pragma once

// quarvel-cli's command line on Windows, where the shells (cmd, PowerShell) pass * and ? on as
// typed: the program splits the command line itself, as the C runtime does, to know which
// characters were between double quotes, and expands the patterns among its FILE words with the
// system's own matching (FindFirstFileW), as Windows programs do.

#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"

struct TCommandWord {
    std::u16string Text;
    // The word holds a * or a ? outside double quotes, and none inside them: a pattern. A quoted
    // * or ? is taken as typed, and so is the word that holds it.
    bool Pattern = false;
};

// The words after the program's name in a Windows command line, split by CommandLineToArgvW's
// rules (those of the C runtime): words end at a space or a tab outside double quotes; 2n
// backslashes before a double quote are n and the quote opens or closes a quoted part, 2n+1 are n
// and a literal quote; other backslashes are as typed; in a quoted part, "" is a literal quote.
// The program's name itself ends at its closing quote, or at the first blank, with no escapes.
std::vector<TCommandWord> SplitCommandLine(std::u16string_view line);

// The last part of path (after its last \ or /, or a drive's colon) holds a * or a ?, which no
// name of a file on Windows can.
bool HasWildcard(const std::string& path);

#ifdef _WIN32

// What pattern, a path (UTF-8) whose last part holds * or ?, matches in its folder: every name
// FindFirstFileW gives but "." and "..", and those of hidden and system files (desktop.ini,
// Thumbs.db), which Windows' own commands pass over too (copy, del). Each as the folder part was
// typed and the name, in the order of the names without regard to case (as NTFS lists them,
// whatever the file system). None when it matches nothing, or its folder part holds a * or a ?.
std::vector<std::string> PatternMatches(const std::string& pattern);

// This process's words after its name (GetCommandLineW), as the file layer takes paths, and which
// of them are patterns.
void ProgramWords(std::vector<std::string>& words, std::vector<bool>& patterns);

#endif

// Each of arguments.Files whose word (FileWords) patterns marks replaced by the paths it matches
// (PatternMatches), in order; one that matches none stays as typed, for its job to refuse. Only
// on Windows does anything match; elsewhere the shell has expanded the patterns already.
void ExpandFilePatterns(TCliArguments& arguments, const std::vector<bool>& patterns);
