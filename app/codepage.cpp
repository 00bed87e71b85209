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
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
        return unit;
    }
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] != 0 && kHighControls[i] == unit) {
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
        if (byte < 0) {
            bytes.clear();
            return false;
        }
        bytes.push_back(static_cast<char>(byte));
    }
    return true;
}

#ifdef _WIN32
namespace {

// text in the code page codePage, refused when any character would be replaced.
bool AnsiEncode(QStringView text, UINT codePage, std::string& bytes) {
    bytes.clear();
    if (text.isEmpty()) {
        return true;
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int length = static_cast<int>(text.size());
    // UTF-8 takes no "default character used" flag; an unpaired surrogate fails instead.
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL replaced = FALSE;
    BOOL* const replacedFlag = utf8 ? nullptr : &replaced;
    const int size =
        WideCharToMultiByte(codePage, flags, wide, length, nullptr, 0, nullptr, replacedFlag);
    if (size <= 0 || replaced) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    if (WideCharToMultiByte(codePage, flags, wide, length, bytes.data(), size, nullptr,
                            replacedFlag) != size ||
        replaced) {
        bytes.clear();
        return false;
    }
    return true;
}

}  // namespace
#endif

bool PasswordEncode(QStringView text, std::string& bytes) {
#ifdef _WIN32
    const UINT codePage = GetACP();
    if (codePage != 1252) {
        return AnsiEncode(text, codePage, bytes);
    }
#endif
    return Windows1252Encode(text, bytes);
}
