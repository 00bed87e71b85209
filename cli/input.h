#pragma once

// The files quarvel-cli reads whole from the command line (a password file, a list of names) and
// standard input, with the system's own reads into the caller's memory: no stdio buffer keeps a
// copy of a password, or of the line after it, until the process ends.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// UTF-16 to UTF-8, one code unit at a time, a surrogate pair across two calls.
class TUtf16Decoder {
  public:
    // The UTF-8 bytes (at most 4) into out of the character that unit ends, none when it begins
    // a pair. False for a unit that a UTF-16 text cannot hold there: a lone surrogate.
    bool Take(char16_t unit, char* out, std::size_t& length);
    // No pair is left half: the text may end here.
    bool Whole() const { return High == 0; }
    void Reset() { High = 0; }

  private:
    char16_t High = 0;
};

class TInput {
  public:
    TInput() = default;
    TInput(const TInput&) = delete;
    TInput& operator=(const TInput&) = delete;
    ~TInput() { Close(); }

    // path as the file layer takes it, a long one on Windows included; "-" is standard input,
    // which Close leaves open. False with the system's error code when the file cannot be opened
    // (errno on POSIX, GetLastError on Windows, as SystemReason takes them).
    bool Open(const std::string& path, int& code);
    // From the first Read on, what is read is the text as UTF-8 whatever encoding a byte order
    // mark at its start names: a UTF-8 one is dropped, and UTF-16 (little-endian, as PowerShell 5
    // and Notepad's "Unicode" write it, or big-endian) is converted. Without a mark the bytes are
    // as they are. A UTF-16 text with a lone surrogate, or an odd byte at its end, fails the read
    // with the code of text that is not of its encoding (EILSEQ; ERROR_NO_UNICODE_TRANSLATION).
    void DecodeText() { Decoding = true; }
    // Up to count bytes (at least 4 when decoding), fewer at the end and 0 there; -1 with the
    // error code on a failure, or on POSIX with EINTR once a signal has stopped the run
    // (Interrupted).
    std::ptrdiff_t Read(char* buffer, std::size_t count, int& code);
    // Closes the file and wipes what the decoding kept of it.
    void Close();

    // The file is a regular one that the group or others may read (POSIX; never on Windows).
    bool OthersMayRead() const;

  private:
    // The file's bytes, as they are.
    std::ptrdiff_t ReadBytes(char* buffer, std::size_t count, int& code);
    // Reads into Raw after what is kept there; false on a failure, and ended at the file's end.
    bool FillRaw(bool& ended, int& code);
    // The start of the file read until the byte order mark, if any, can be told.
    bool ReadMark(int& code);
    std::ptrdiff_t ReadUtf16(char* buffer, std::size_t count, int& code);

#ifdef _WIN32
    void* Handle = nullptr;  // a HANDLE; null when closed
#else
    int Descriptor = -1;
#endif
    bool Owned = false;

    enum class TEncoding { Unknown, Bytes, Utf16LittleEndian, Utf16BigEndian };
    bool Decoding = false;
    TEncoding Encoding = TEncoding::Unknown;
    // Bytes read but not yet given: [RawStart, RawEnd) of Raw. A password passes through here,
    // so Close wipes it.
    char Raw[4096] = {};
    std::size_t RawStart = 0, RawEnd = 0;
    TUtf16Decoder Decoder;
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
