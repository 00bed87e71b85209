#pragma once

#include <QString>
#include <string>

#include "sha1.h"

// The texts of a SHA-1 digest that people show and copy, and how a copied text compares with a
// digest.

// The Base64 text of the digest's 20 bytes: 28 characters, the last "=". (The other form the hash
// field shows is DigestHexText, of the file commands.)
std::string DigestBase64Text(const TSHA1Digest& digest);

enum class THashTextCheck {
    // The text is no SHA-1 digest in any of the forms below.
    NoDigest,
    Matches,
    Differs,
};

// Compares a text that may hold a digest, such as the clipboard's, with digest. The forms, with
// white space around them allowed: 40 hexadecimal digits in either case, with or without "0x";
// one line of sha1sum (the 40 digits, a space, a space or "*", and the file's name); the 28
// characters of the Base64 text.
THashTextCheck CheckHashText(const QString& text, const TSHA1Digest& digest);
