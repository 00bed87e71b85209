#include "sums.h"

#include <algorithm>
#include <cctype>

#include "base64.h"
#include "filecommands.h"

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
    std::string shown;
    bool escaped = false;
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
    std::string line = escaped ? "\\" : "";
    line.append(DigestText(digest, form)).append("  ").append(shown);
    return line;
}

bool ParseSumLine(std::string_view line, TSumEntry& entry) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const bool escaped = !line.empty() && line.front() == '\\';
    if (escaped) {
        line.remove_prefix(1);
    }
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space + 2 > line.size() ||
        (line[space + 1] != ' ' && line[space + 1] != '*')) {
        return false;
    }
    const std::string_view digest = line.substr(0, space);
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
    const std::string_view name = line.substr(space + 2);
    if (name.empty()) {
        return false;
    }
    entry.Name.clear();
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!escaped || name[i] != '\\') {
            entry.Name += name[i];
            continue;
        }
        if (++i == name.size()) {
            return false;
        }
        switch (name[i]) {
            case '\\':
                entry.Name += '\\';
                break;
            case 'n':
                entry.Name += '\n';
                break;
            case 'r':
                entry.Name += '\r';
                break;
            default:
                return false;
        }
    }
    return true;
}

bool SumMatches(const TSumEntry& entry, const TSHA1Digest& digest) {
    const std::string actual = DigestText(digest, entry.Form);
    // Base64 tells capitals from small letters; hexadecimal digits do not.
    return entry.Form == THashForm::Base64 ? entry.Digest == actual
                                           : Lower(entry.Digest) == Lower(actual);
}
