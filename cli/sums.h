#pragma once

// The lines of hash's output and of the lists that check reads: sha1sum's default form and its
// BSD form (--tag), and the window's two forms with sha1sum's separator and escaping of names.

#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "sha1.h"

// The digest's text in form: sha1sum's lowercase hexadecimal, the window's "0x" text
// (DigestHexText) or its Base64 text.
std::string DigestText(const TSHA1Digest& digest, THashForm form);

// The digest's text, two spaces and the name. As sha1sum does, a name holding a backslash, a
// line feed or a carriage return is written with each of them as "\\", "\n" or "\r", and the
// line then starts with a backslash; on Windows, where the backslash parts a path, it stays.
std::string SumLine(const TSHA1Digest& digest, THashForm form, const std::string& name);

// The BSD form of sha1sum --tag: "SHA1 (name) = " and the hexadecimal digest, the name escaped
// as SumLine escapes it, with the backslash then before "SHA1".
std::string TaggedSumLine(const TSHA1Digest& digest, const std::string& name);

// One line of a list, as SumLine or TaggedSumLine writes it, or as sha1sum does in its binary
// mode (a "*" before the name); hexadecimal digits in either case.
struct TSumEntry {
    THashForm Form = THashForm::Hex;
    std::string Digest;  // as listed
    std::string Name;    // unescaped
};
// False when the line is none of these forms. As sha1sum reads them: blanks (spaces, tabs)
// before the line and a tab for the first space after the digest are taken; in the BSD form the
// space after "SHA1" may be left out, the name runs to the last ")" and blanks may stand around
// the "=". A carriage return at the line's end, from a list written on Windows, is dropped.
bool ParseSumLine(std::string_view line, TSumEntry& entry);

// A line that check passes over, as sha1sum does: an empty one (but for a carriage return) or a
// comment, which starts with "#".
bool IsSumComment(std::string_view line);

// Whether the file's digest is the one the entry lists, in the entry's form.
bool SumMatches(const TSumEntry& entry, const TSHA1Digest& digest);

// The lines of the list at path ("-": standard input), each without its "\n"; a last line
// without one counts too. Any kind of file that reads to its end will do (a pipe, a FIFO). False
// with the Spanish reason when it cannot be opened or read.
bool ReadSumList(const std::string& path, std::vector<std::string>& lines, std::string& error);
