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

// The bytes of a password, from which its key is made. On Windows the text in the code page
// PasswordCodePage gives for the system's ANSI code page (GetACP); elsewhere always Windows-1252.
// Returns false, with bytes cleared, when text holds a character the code page cannot represent
// exactly (no best-fit substitutes: "ā" never quietly becomes "a").
bool PasswordEncode(QStringView text, std::string& bytes);

// The code page of a password's bytes on a Windows system whose ANSI code page is ansiCodePage:
// that code page, the one every other program of the platform uses for single-byte text, so
// that a password has there the key it has always had; where it is Windows-1252, the table
// above is used, so the key is the same on every platform. Under Windows' UTF-8 option (an ANSI
// code page of 65001) Windows-1252 is kept: that option would otherwise give every password
// with a character beyond ASCII another key than it had before the option was turned on.
constexpr unsigned kWindows1252CodePage = 1252;
constexpr unsigned kUtf8CodePage = 65001;
unsigned PasswordCodePage(unsigned ansiCodePage);

#ifdef _WIN32
// bytes := text in the single- or double-byte code page codePage: Windows-1252 by the table
// above, any other through the system's converter. Refused, as PasswordEncode says, also for a
// code page the system does not have, and for UTF-8, which is not a password code page.
bool CodePageEncode(QStringView text, unsigned codePage, std::string& bytes);
#endif
