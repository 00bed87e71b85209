// quarvel-cli: the window's commands from the terminal, for many files at once, on the same file
// work, records and code page rules as the window.

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "passwordkey.h"
#include "wildcards.h"

int main(int argc, char* argv[]) {
    // Answered before anything starts, as the window does.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("Quarvel 1.0");
        return std::fflush(stdout) == 0 ? ExitDone : ExitSomeNotDone;
    }
    KeepSecretsOutOfDumps();
    QCoreApplication application(argc, argv);
    // The records folder is the window's: named after the program, not after this executable.
    QCoreApplication::setApplicationName(QStringLiteral("quarvel"));
    StartConsole();

    std::vector<std::string> words;
    std::vector<bool> patterns;
#ifdef _WIN32
    // The system's UTF-16 command line, which argv has only in the ANSI code page, split here to
    // know which words are patterns: no Windows shell expands them.
    ProgramWords(words, patterns);
#else
    // The bytes of each argument are the paths themselves, the shell's patterns expanded.
    words.assign(argv + 1, argv + argc);
#endif
    return RunQuarvelCli(words, PlatformFileSystem(), patterns);
}
