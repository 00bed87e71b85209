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
#include <cstring>
#include <string>

#include "paths.h"

namespace {

#ifdef _WIN32

// The arguments as the command line spells them, in UTF-16; none when the system splits it into
// another number of arguments than argv has, as then their places do not match.
std::vector<QString> WideArguments(int argc) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<QString> texts;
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
    const std::vector<QString> wide = WideArguments(Argc);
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
