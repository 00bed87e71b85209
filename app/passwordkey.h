#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "sha1.h"

// The SHA-1 digest of a single-byte text: one byte per character, no terminator.
void HashString(std::string_view text, TSHA1Digest& digest);

// The key of a password: the digest of its bytes in the password's code page (PasswordEncode).
// Throws when the text holds a character that the code page has no byte for. The bytes are wiped
// before they are freed; the caller wipes the key (TWipeGuard).
TSHA1Digest PasswordToKey(const QString& password);

// Overwrite a secret with zeros before its memory goes back (tools' SecureZero), then empty it.
// A text's or a string's whole buffer is overwritten, the room beyond its characters included,
// where characters of an earlier, longer value may lie. Every QString sharing the text's buffer
// sees the zeros, so wipe only once no one else needs them; the characters of a literal, which
// are read-only and no secret, are left alone.
void Wipe(QString& text);
void Wipe(std::string& bytes);
void Wipe(TSHA1Digest& key);

// Wipes a secret when it goes, on every way out of the scope that holds it.
template <typename TSecret>
class TWipeGuard {
  public:
    explicit TWipeGuard(TSecret& secret) : Secret(secret) {}
    ~TWipeGuard() { Wipe(Secret); }
    TWipeGuard(const TWipeGuard&) = delete;
    TWipeGuard& operator=(const TWipeGuard&) = delete;

  private:
    TSecret& Secret;
};

// Keeps the process's memory, and so the passwords and keys in it, out of dumps: on Linux no
// core file and no crash collector's copy (not dumpable, core size 0); on Windows, Error
// Reporting's dumps leave out the heap. Called once, before any password is read.
void KeepSecretsOutOfDumps();
