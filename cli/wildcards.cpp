#include "wildcards.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <QString>
#include <algorithm>
#include <cwchar>

#include "filelayer.h"
#include "paths.h"
#endif

namespace {

bool Blank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Where the last part of a path starts: after its last separator, or after "X:".
std::size_t LastPartAt(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator != std::string::npos) {
        return separator + 1;
    }
    return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

}  // namespace

std::vector<TCommandWord> SplitCommandLine(std::u16string_view line) {
    std::size_t at = 0;
    if (at < line.size() && line[at] == u'"') {
        for (++at; at < line.size() && line[at] != u'"'; ++at) {
        }
        if (at < line.size()) {
            ++at;
        }
    } else {
        while (at < line.size() && !Blank(line[at])) {
            ++at;
        }
    }
    std::vector<TCommandWord> words;
    for (;;) {
        while (at < line.size() && Blank(line[at])) {
            ++at;
        }
        if (at == line.size()) {
            return words;
        }
        TCommandWord word;
        // CommandLineToArgvW's count of quotes: 1 inside a quoted part, 0 outside; three in a row
        // inside one give a literal quote, and two close it.
        int quotes = 0;
        std::size_t backslashes = 0;
        bool wildOutside = false, wildInside = false;
        while (at < line.size() && !(quotes == 0 && Blank(line[at]))) {
            const char16_t c = line[at++];
            if (c == u'\\') {
                word.Text += c;
                ++backslashes;
                continue;
            }
            if (c != u'"') {
                if (c == u'*' || c == u'?') {
                    (quotes == 1 ? wildInside : wildOutside) = true;
                }
                word.Text += c;
                backslashes = 0;
                continue;
            }
            // Half the backslashes before a quote stay; an odd one out makes it a literal quote.
            word.Text.erase(word.Text.size() - (backslashes + 1) / 2);
            if (backslashes % 2 == 1) {
                word.Text += u'"';
            } else {
                ++quotes;
            }
            backslashes = 0;
            for (; at < line.size() && line[at] == u'"'; ++at) {
                if (++quotes == 3) {
                    word.Text += u'"';
                    quotes = 0;
                }
            }
            if (quotes == 2) {
                quotes = 0;
            }
        }
        word.Pattern = wildOutside && !wildInside;
        words.push_back(std::move(word));
    }
}

bool HasWildcard(const std::string& path) {
    return path.find_first_of("*?", LastPartAt(path)) != std::string::npos;
}

#ifdef _WIN32

std::vector<std::string> PatternMatches(const std::string& pattern) {
    std::wstring wide;
    if (!WidePath(pattern, wide)) {
        return {};
    }
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wide.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::vector<std::wstring> names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L".." &&
            (found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0) {
            names.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        const int order = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                               static_cast<int>(b.size()), TRUE);
        return order != CSTR_EQUAL ? order == CSTR_LESS_THAN : a < b;
    });
    const std::string folder = pattern.substr(0, LastPartAt(pattern));
    std::vector<std::string> paths;
    for (const std::wstring& name : names) {
        std::string path = folder + Utf8FromWide(name.data(), static_cast<int>(name.size()));
        // A file named "-" is no standard input.
        paths.push_back(path == "-" ? ".\\-" : std::move(path));
    }
    return paths;
}

void ProgramWords(std::vector<std::string>& words, std::vector<bool>& patterns) {
    const wchar_t* line = GetCommandLineW();
    for (const TCommandWord& word : SplitCommandLine(
             std::u16string_view(reinterpret_cast<const char16_t*>(line), std::wcslen(line)))) {
        words.push_back(FilePathOf(QString::fromStdU16String(word.Text)));
        patterns.push_back(word.Pattern);
    }
}

#endif

void ExpandFilePatterns(TCliArguments& arguments, const std::vector<bool>& patterns) {
#ifdef _WIN32
    std::vector<std::string> files;
    std::vector<std::size_t> fileWords;
    for (std::size_t i = 0; i < arguments.Files.size(); ++i) {
        const std::size_t word = arguments.FileWords[i];
        std::vector<std::string> matches;
        if (word < patterns.size() && patterns[word]) {
            matches = PatternMatches(arguments.Files[i]);
        }
        if (matches.empty()) {
            matches.push_back(std::move(arguments.Files[i]));
        }
        for (std::string& match : matches) {
            files.push_back(std::move(match));
            fileWords.push_back(word);
        }
    }
    arguments.Files = std::move(files);
    arguments.FileWords = std::move(fileWords);
#else
    static_cast<void>(arguments);
    static_cast<void>(patterns);
#endif
}
