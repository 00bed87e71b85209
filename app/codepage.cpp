/*
 * Turns text into single- or double-byte strings, refusing whatever has no exact byte form instead
 * of substituting. Windows-1252 goes through a table here, on every platform; on Windows other
 * code pages go through the system's converter. PasswordEncode picks the route, and each encoder
 * clears its output first and leaves it empty on refusal.
 */
#include "codepage.h"

#include <array>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Unicode of the bytes 0x80 .. 0x9F; 0 marks an unassigned byte.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80 .. 0x87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,  // 0x88 .. 0x8F
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90 .. 0x97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,  // 0x98 .. 0x9F
};

// The byte of unit, or -1 when the code page has none.
int Windows1252Byte(char16_t unit) {
    // U+0080 to U+009F fall through to the search, match no entry and end as -1.
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
        return unit;
    }
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] != 0 && kHighControls[i] == unit) {
            // The index is the offset from 0x80: U+2122 stands at index 25, so its byte is 0x99.
            return static_cast<int>(0x80 + i);
        }
    }
    return -1;
}

}  // namespace

bool Windows1252Encode(QStringView text, std::string& bytes) {
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar character : text) {
        const int byte = Windows1252Byte(character.unicode());
        // Only a negative value is a refusal; 0 is the valid byte of U+0000.
        if (byte < 0) {
            bytes.clear();
            return false;
        }
        bytes.push_back(static_cast<char>(byte));
    }
    return true;
}

unsigned PasswordCodePage(unsigned ansiCodePage) {
    // 1250 stays 1250, while 65001 becomes 1252.
    return ansiCodePage == kUtf8CodePage ? kWindows1252CodePage : ansiCodePage;
}

#ifdef _WIN32
bool CodePageEncode(QStringView text, unsigned codePage, std::string& bytes) {
    if (codePage == kWindows1252CodePage) {
        return Windows1252Encode(text, bytes);
    }
    bytes.clear();
    if (codePage == kUtf8CodePage || !IsValidCodePage(codePage)) {
        return false;
    }
    // The converter fails on a length of 0, so empty text has to succeed here.
    if (text.isEmpty()) {
        return true;
    }
    // wchar_t has 16 bits on Windows, so the UTF-16 units pass unchanged; the length goes along,
    // as a view need not end in a zero.
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int length = static_cast<int>(text.size());
    // A character without a byte of its own would become the default character ("?") or a
    // best-fit look-alike: both are refusals.
    BOOL replaced = FALSE;
    // With no buffer this call only measures; in a double-byte code page size can exceed length.
    const int size = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0,
                                         nullptr, &replaced);
    if (size <= 0 || replaced) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    if (WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, length, bytes.data(), size,
                            nullptr, &replaced) != size ||
        replaced) {
        bytes.clear();
        return false;
    }
    return true;
}
#endif

bool PasswordEncode(QStringView text, std::string& bytes) {
#ifdef _WIN32
    return CodePageEncode(text, PasswordCodePage(GetACP()), bytes);
#else
    return Windows1252Encode(text, bytes);
#endif
}
