#include "sums.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base64.h"
#include "filecommands.h"
#include "filelayer.h"
#include "systemerrors.h"

namespace {

constexpr std::size_t HexDigits = 2 * sizeof(TSHA1Digest);
constexpr std::size_t Base64Characters = 28;

bool IsHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool IsBase64Digest(std::string_view text) {
    if (text.size() != Base64Characters || text.back() != '=') {
        return false;
    }
    return std::all_of(text.begin(), text.end() - 1, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/';
    });
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// The name as sha1sum writes it in a list; escaped is set when a character had to be.
std::string EscapedName(const std::string& name, bool& escaped) {
    std::string shown;
    escaped = false;
    for (const char c : name) {
        switch (c) {
#ifndef _WIN32
            // On Windows the backslash parts a path and no name holds one.
            case '\\':
                shown += "\\\\";
                escaped = true;
                break;
#endif
            case '\n':
                shown += "\\n";
                escaped = true;
                break;
            case '\r':
                shown += "\\r";
                escaped = true;
                break;
            default:
                shown += c;
        }
    }
    return shown;
}

// The name of an escaped line back as it was; false for a backslash before anything but "\",
// "n" or "r", or at the end.
bool UnescapedName(std::string_view name, std::string& plain) {
    plain.clear();
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            plain += name[i];
            continue;
        }
        if (++i == name.size()) {
            return false;
        }
        switch (name[i]) {
            case '\\':
                plain += '\\';
                break;
            case 'n':
                plain += '\n';
                break;
            case 'r':
                plain += '\r';
                break;
            default:
                return false;
        }
    }
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view WithoutLeadingBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

constexpr std::string_view TagWord = "SHA1";

// The BSD form after its "SHA1": "(name) = digest".
bool ParseTaggedRest(std::string_view rest, bool escaped, TSumEntry& entry) {
    if (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    if (rest.empty() || rest.front() != '(') {
        return false;
    }
    rest.remove_prefix(1);
    // The name may hold ")" itself: it ends at the last one.
    const std::size_t close = rest.rfind(')');
    if (close == std::string_view::npos || close == 0) {
        return false;
    }
    const std::string_view name = rest.substr(0, close);
    std::string_view digest = WithoutLeadingBlanks(rest.substr(close + 1));
    if (digest.empty() || digest.front() != '=') {
        return false;
    }
    digest = WithoutLeadingBlanks(digest.substr(1));
    if (digest.size() != HexDigits || !IsHex(digest)) {
        return false;
    }
    entry.Form = THashForm::Hex;
    entry.Digest = std::string(digest);
    if (!escaped) {
        entry.Name = std::string(name);
        return true;
    }
    return UnescapedName(name, entry.Name);
}

}  // namespace

std::string DigestText(const TSHA1Digest& digest, THashForm form) {
    switch (form) {
        case THashForm::Window:
            return DigestHexText(digest);
        case THashForm::Base64:
            return Base64Encode(
                std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
        case THashForm::Hex:
            break;
    }
    return Lower(DigestHexText(digest).substr(2));
}

std::string SumLine(const TSHA1Digest& digest, THashForm form, const std::string& name) {
    bool escaped = false;
    const std::string shown = EscapedName(name, escaped);
    std::string line = escaped ? "\\" : "";
    line.append(DigestText(digest, form)).append("  ").append(shown);
    return line;
}

std::string TaggedSumLine(const TSHA1Digest& digest, const std::string& name) {
    bool escaped = false;
    const std::string shown = EscapedName(name, escaped);
    std::string line = escaped ? "\\" : "";
    line.append(TagWord).append(" (").append(shown).append(") = ");
    line.append(DigestText(digest, THashForm::Hex));
    return line;
}

bool ParseSumLine(std::string_view line, TSumEntry& entry) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    line = WithoutLeadingBlanks(line);
    const bool escaped = !line.empty() && line.front() == '\\';
    if (escaped) {
        line.remove_prefix(1);
    }
    if (line.substr(0, TagWord.size()) == TagWord) {
        return ParseTaggedRest(line.substr(TagWord.size()), escaped, entry);
    }
    const std::size_t blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos || blank + 2 > line.size() ||
        (line[blank + 1] != ' ' && line[blank + 1] != '*')) {
        return false;
    }
    const std::string_view digest = line.substr(0, blank);
    if (digest.size() == HexDigits && IsHex(digest)) {
        entry.Form = THashForm::Hex;
    } else if (digest.size() == 2 + HexDigits && digest.substr(0, 2) == "0x" &&
               IsHex(digest.substr(2))) {
        entry.Form = THashForm::Window;
    } else if (IsBase64Digest(digest)) {
        entry.Form = THashForm::Base64;
    } else {
        return false;
    }
    entry.Digest = std::string(digest);
    const std::string_view name = line.substr(blank + 2);
    if (name.empty()) {
        return false;
    }
    if (!escaped) {
        entry.Name = std::string(name);
        return true;
    }
    return UnescapedName(name, entry.Name);
}

bool IsSumComment(std::string_view line) {
    return line.empty() || line == "\r" || line.front() == '#';
}

bool SumMatches(const TSumEntry& entry, const TSHA1Digest& digest) {
    const std::string actual = DigestText(digest, entry.Form);
    // Base64 tells capitals from small letters; hexadecimal digits do not.
    return entry.Form == THashForm::Base64 ? entry.Digest == actual
                                           : Lower(entry.Digest) == Lower(actual);
}

bool ReadSumList(const std::string& path, std::vector<std::string>& lines, std::string& error) {
    lines.clear();
    const bool standardInput = path == "-";
#ifdef _WIN32
    const QString wide = QString::fromStdString(path);
    std::FILE* file =
        standardInput ? stdin : _wfopen(reinterpret_cast<const wchar_t*>(wide.utf16()), L"rb");
#else
    std::FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
#endif
    // The system's code of the failure: errno, or on Windows the system's own error that the C
    // library's errno was made from.
    const auto failure = [&error] {
#ifdef _WIN32
        const int code = static_cast<int>(_doserrno);
#else
        const int code = errno;
#endif
        error = SystemErrorText(code, TFileError::FromCode(code).what()).toStdString();
        return false;
    };
    if (file == nullptr) {
        return failure();
    }
    std::string line;
    char chunk[65536];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        std::string_view rest(chunk, count);
        for (std::size_t end = rest.find('\n'); end != std::string_view::npos;
             end = rest.find('\n')) {
            line.append(rest.substr(0, end));
            lines.push_back(std::move(line));
            line.clear();
            rest.remove_prefix(end + 1);
        }
        line.append(rest);
    }
    const bool failed = std::ferror(file) != 0;
    if (failed) {
        failure();
    }
    if (!standardInput) {
        std::fclose(file);
    }
    if (failed) {
        lines.clear();
        return false;
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return true;
}
