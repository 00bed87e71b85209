#pragma once

#include <QString>
#include <QStringView>
#include <string>

// Windows-1252, the code page in which the program's texts are single-byte strings.
// U+0000 .. U+007F and U+00A0 .. U+00FF are the bytes of the same value; 0x80 .. 0x9F hold the
// typographic characters of the published table, except 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which
// are unassigned. The C1 controls U+0080 .. U+009F have no byte.

// bytes := one byte per UTF-16 code unit of text. Returns false, with bytes cleared, when text
// holds a character that has no byte (a surrogate half among them, so nothing outside the BMP
// passes).
bool Windows1252Encode(QStringView text, std::string& bytes);

// The bytes of a password, from which its key is made. On Windows they are the text in the
// system's ANSI code page (GetACP), the code page that every other program of the platform uses
// for single-byte text; where that code page is Windows-1252, the table above is used, so the key
// of a password is the same on every platform. Elsewhere they are always Windows-1252. Returns
// false, with bytes cleared, when text holds a character the code page cannot represent exactly
// (no best-fit substitutes: "ā" never quietly becomes "a").
bool PasswordEncode(QStringView text, std::string& bytes);
