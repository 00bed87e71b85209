#pragma once

// The passwords of quarvel-cli: read from the first line of a file or of standard input, or asked
// on the terminal without echo, and made into keys exactly as the window makes them. Every copy
// of a password's text is wiped when it goes.

#include <string>
#include <vector>

#include "sha1.h"

// A password's text, UTF-8, wiped when it goes.
class TSecretText {
  public:
    TSecretText() = default;
    explicit TSecretText(std::string text) : Text(std::move(text)) {}
    TSecretText(TSecretText&& other) noexcept : Text(std::move(other.Text)) { other.Wipe(); }
    TSecretText& operator=(TSecretText&& other) noexcept;
    TSecretText(const TSecretText&) = delete;
    TSecretText& operator=(const TSecretText&) = delete;
    ~TSecretText() { Wipe(); }

    const std::string& Get() const { return Text; }
    std::string& Edit() { return Text; }

  private:
    void Wipe() noexcept;
    std::string Text;
};

// For --password-file: at most limit lines of the file at path ("-": standard input), each
// without its line end ("\n" or "\r\n"); more set when the file holds others, which are not
// read. False with the Spanish reason when it cannot be read, or when it is empty. The file is
// read with the system's reads into buffers that are wiped (input.h), never through stdio. A
// warning goes to standard error when the group or others may read the file.
bool ReadPasswordFile(const std::string& path, std::size_t limit, std::vector<TSecretText>& lines,
                      bool& more, std::string& error);

// Asks on the terminal, with prompt, without echo. False with the reason when there is no
// terminal to ask on, or when Ctrl-C came meanwhile (interrupted is then set).
bool AskPassword(const char* prompt, TSecretText& text, bool& interrupted, std::string& error);

// The key of the password, the window's: the SHA-1 of its bytes in the password's code page.
// False with the reason when the text is not UTF-8 or holds a character that the code page has
// no byte for.
bool PasswordKeyOf(const TSecretText& text, TSHA1Digest& key, std::string& error);
