#pragma once

#include <QString>
#include <string_view>

#include "sha1.h"

// The SHA-1 digest of a single-byte text: one byte per character, no terminator.
void HashString(std::string_view text, TSHA1Digest& digest);

// The key of a password: the digest of its bytes in the password's code page (PasswordEncode).
// Throws when the text holds a character that the code page has no byte for.
TSHA1Digest PasswordToKey(const QString& password);
