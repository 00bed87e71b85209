#include "commandline.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "paths.h"

namespace {

#ifdef _WIN32

// The arguments as the process's command line spells them, in UTF-16, when argv is that command
// line's own ANSI form, as the C run time (__argv) and Qt's WinMain make it; none for another
// argv, or when the command line splits into another number of arguments.
std::vector<QString> WideArguments(int argc, char** argv) {
    std::vector<QString> texts;
    if (__argv == nullptr || __argc != argc) {
        return texts;
    }
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], __argv[i]) != 0) {
            return texts;
        }
    }
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr && count == argc) {
        for (int i = 0; i < count; ++i) {
            texts.push_back(QString::fromWCharArray(wide[i]));
        }
    }
    LocalFree(wide);
    return texts;
}

#endif

}  // namespace

TCommandLine::TCommandLine(int argc, char** argv) : Argc(argc), Argv(argv) {
    ToolkitPart = 1;
    while (ToolkitPart < argc && std::strcmp(argv[ToolkitPart], "--") != 0) {
        ++ToolkitPart;
    }
    ToolkitPart = std::min(ToolkitPart, argc);
    ToolkitArgc = ToolkitPart;
    Toolkit.assign(argv, argv + ToolkitPart);
    Toolkit.push_back(nullptr);
}

std::vector<TArgument> TCommandLine::Arguments() const {
#ifdef _WIN32
    const std::vector<QString> wide = WideArguments(Argc, Argv);
#endif
    const auto argument = [&](int index) {
#ifdef _WIN32
        if (wide.empty()) {
            // The ANSI text, best-fitted by the system (a "ł" may have become "l"): not exact.
            return TArgument{QString::fromLocal8Bit(Argv[index]), false};
        }
        const QString& text = wide[static_cast<std::size_t>(index)];
        return TArgument{text, TextOfFilePath(FilePathOf(text)) == text};
#else
        const std::string bytes = Argv[index];
        const QString text = TextOfFilePath(bytes);
        return TArgument{text, FilePathOf(text) == bytes};
#endif
    };
    std::vector<TArgument> arguments;
    // The toolkit takes its options out by moving the pointers that stay to the front.
    for (int i = 0; i < ToolkitArgc; ++i) {
        const auto original =
            std::find(Argv, Argv + ToolkitPart, Toolkit[static_cast<std::size_t>(i)]);
        if (original != Argv + ToolkitPart) {
            arguments.push_back(argument(static_cast<int>(original - Argv)));
        }
    }
    for (int i = ToolkitPart; i < Argc; ++i) {
        arguments.push_back(argument(i));
    }
    return arguments;
}
