#pragma once

// The lines of hash's output and of the lists that check reads: sha1sum's default form, and the
// window's two forms with the same separator and the same escaping of names.

#include <string>
#include <string_view>

#include "arguments.h"
#include "sha1.h"

// The digest's text in form: sha1sum's lowercase hexadecimal, the window's "0x" text
// (DigestHexText) or its Base64 text.
std::string DigestText(const TSHA1Digest& digest, THashForm form);

// The digest's text, two spaces and the name. As sha1sum does, a name holding a backslash, a
// line feed or a carriage return is written with each of them as "\\", "\n" or "\r", and the
// line then starts with a backslash; on Windows, where the backslash parts a path, it stays.
std::string SumLine(const TSHA1Digest& digest, THashForm form, const std::string& name);

// One line of a list, as SumLine writes it or as sha1sum does in its binary mode (a "*" before
// the name), hexadecimal digits in either case.
struct TSumEntry {
    THashForm Form = THashForm::Hex;
    std::string Digest;  // as listed
    std::string Name;    // unescaped
};
// False when the line is none of the three forms. A carriage return at its end, from a list
// written on Windows, is dropped.
bool ParseSumLine(std::string_view line, TSumEntry& entry);

// Whether the file's digest is the one the entry lists, in the entry's form.
bool SumMatches(const TSumEntry& entry, const TSHA1Digest& digest);
