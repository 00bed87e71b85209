#pragma once

// The files quarvel-cli reads whole from the command line (a password file, a list of names) and
// standard input, with the system's own reads into the caller's memory: no stdio buffer keeps a
// copy of a password, or of the line after it, until the process ends.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class TInput {
  public:
    TInput() = default;
    TInput(const TInput&) = delete;
    TInput& operator=(const TInput&) = delete;
    ~TInput() { Close(); }

    // path as the file layer takes it; "-" is standard input, which Close leaves open. False
    // with the system's error code when the file cannot be opened.
    bool Open(const std::string& path, int& code);
    // Up to count bytes, fewer at the end and 0 there; -1 with the system's error code on a
    // failure, or with EINTR once a signal has stopped the run (Interrupted).
    std::ptrdiff_t Read(char* buffer, std::size_t count, int& code);
    void Close();

    // The file is a regular one that the group or others may read (POSIX; never on Windows).
    bool OthersMayRead() const;

  private:
    int Descriptor = -1;
    bool Owned = false;
};

// The longest line taken; a longer one belongs to no password and no list of names.
inline constexpr std::size_t MaxLineBytes = 65536;

enum class TLinesEnd { Whole, Stopped, TooLong, Failed };
// Reads input to its end in lines that end with separator, a last one without it included when
// it is not empty, and hands each to take without its separator, until take returns false
// (Stopped). The bytes pass through buffers of fixed size only, wiped before they are freed:
// the view take gets lives until take returns. code is the system's error for Failed.
TLinesEnd ReadLines(TInput& input, char separator,
                    const std::function<bool(std::string_view line)>& take, int& code);
