#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <QString>
#include <cstdlib>
#include <string>

#include "codepage.h"
#include "passwordvalidator.h"

namespace {

#ifdef _WIN32

// The system's own code page 1252, an implementation independent of ours: the byte of one UTF-16
// code unit, or -1 when it has none. Windows' table also gives the five bytes the published
// table leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) to the C1 controls of the same value;
// the program's code page leaves those controls without a byte, as glibc's does, so they are
// taken out here.
class TSystemWindows1252 {
  public:
    bool Ready() const { return IsValidCodePage(1252) != 0; }

    int Byte(char16_t unit) {
        if (unit == 0x81 || unit == 0x8D || unit == 0x8F || unit == 0x90 || unit == 0x9D) {
            return -1;
        }
        const wchar_t in = static_cast<wchar_t>(unit);
        char out[4];
        BOOL usedDefault = FALSE;
        const int length = WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, &in, 1, out, sizeof out,
                                               nullptr, &usedDefault);
        if (length != 1 || usedDefault) {
            return -1;
        }
        return static_cast<unsigned char>(out[0]);
    }
};
using TReferenceWindows1252 = TSystemWindows1252;

#else

// glibc's WINDOWS-1252 converter, an implementation independent of ours: the byte of one UTF-16
// code unit, or -1 when it has none.
class TIconvWindows1252 {
  public:
    TIconvWindows1252() : Converter(iconv_open("WINDOWS-1252", "UTF-16LE")) {}
    ~TIconvWindows1252() {
        if (Ready()) {
            iconv_close(Converter);
        }
    }
    bool Ready() const { return Converter != reinterpret_cast<iconv_t>(-1); }

    int Byte(char16_t unit) {
        iconv(Converter, nullptr, nullptr, nullptr, nullptr);
        char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
        char out[4];
        char* inPointer = in;
        char* outPointer = out;
        std::size_t inLeft = sizeof in;
        std::size_t outLeft = sizeof out;
        if (iconv(Converter, &inPointer, &inLeft, &outPointer, &outLeft) ==
                static_cast<size_t>(-1) ||
            outLeft != sizeof out - 1) {
            return -1;
        }
        return static_cast<unsigned char>(out[0]);
    }

  private:
    iconv_t Converter;
};

using TReferenceWindows1252 = TIconvWindows1252;

#endif

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

TEST(Windows1252Encode, AgreesWithTheSystemConverterOnEveryBmpCodeUnit) {
    TReferenceWindows1252 reference;
    ASSERT_TRUE(reference.Ready());
    int held = 0;
    for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
        const QChar character(static_cast<char16_t>(unit));
        const int expected = reference.Byte(static_cast<char16_t>(unit));
        std::string bytes = "stale";
        const bool encoded = Windows1252Encode(QStringView(&character, 1), bytes);
        ASSERT_EQ(encoded, expected >= 0) << "U+" << std::hex << static_cast<unsigned>(unit);
        if (encoded) {
            ASSERT_EQ(bytes, std::string(1, static_cast<char>(expected)))
                << "U+" << std::hex << static_cast<unsigned>(unit);
            ++held;
        } else {
            ASSERT_TRUE(bytes.empty());
        }
    }
    // 256 byte values less the five unassigned ones: every assigned byte is reached.
    EXPECT_EQ(held, 251);
}

TEST(Windows1252Encode, TextsOneBytePerCharacter) {
    std::string bytes;
    ASSERT_TRUE(Windows1252Encode(QString::fromUtf8("Contraseña €5 “ok”"), bytes));
    EXPECT_EQ(bytes, Bytes({'C', 'o', 'n', 't', 'r', 'a', 's', 'e', 0xF1, 'a', ' ', 0x80, '5', ' ',
                            0x93, 'o', 'k', 0x94}));

    ASSERT_TRUE(Windows1252Encode(QString(), bytes));
    EXPECT_TRUE(bytes.empty());

    // A NUL is a character like any other; the bytes carry no terminator.
    ASSERT_TRUE(Windows1252Encode(QString(QChar(0)) + u'a', bytes));
    EXPECT_EQ(bytes, Bytes({0x00, 'a'}));
}

TEST(Windows1252Encode, RefusesTextWithACharacterOutsideTheCodePage) {
    const char16_t unassigned[] = {0x0081, 0x008D, 0x008F, 0x0090, 0x009D};
    for (char16_t unit : unassigned) {
        std::string bytes;
        EXPECT_FALSE(Windows1252Encode(QStringLiteral("ab") + QChar(unit), bytes))
            << static_cast<int>(unit);
        EXPECT_TRUE(bytes.empty());
    }
    for (const char* text : {"Ω", "ab€Ā", "emoji 😀", "日本"}) {
        std::string bytes;
        EXPECT_FALSE(Windows1252Encode(QString::fromUtf8(text), bytes)) << text;
        EXPECT_TRUE(bytes.empty()) << text;
    }
}

TEST(PasswordCodePage, IsTheSystemsExceptUnderTheUtf8Option) {
    const struct {
        unsigned ansi;
        unsigned password;
    } cases[] = {{1252, 1252}, {65001, 1252}, {1250, 1250}, {1251, 1251}, {932, 932}};
    for (const auto& c : cases) {
        EXPECT_EQ(PasswordCodePage(c.ansi), c.password) << c.ansi;
    }
}

#ifdef _WIN32

// A text in a code page, and its bytes there (from the code pages' published tables), or
// refused when the code page has no exact byte for one of its characters.
struct TCodePageCase {
    unsigned codePage;
    const char* text;
    bool held;
    std::string bytes;
};

void ExpectEncoding(bool encoded, const std::string& bytes, const TCodePageCase& c) {
    EXPECT_EQ(encoded, c.held) << c.codePage << " " << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.codePage << " " << c.text;
}

const TCodePageCase kCodePageCases[] = {
    {1252, "contraseña €", true,
     Bytes({'c', 'o', 'n', 't', 'r', 'a', 's', 'e', 0xF1, 'a', ' ', 0x80})},
    {1252, "пароль", false, ""},
    // Central European: no ñ, ¿ or ¡; "ā" has no byte, and its best fit "a" is refused.
    {1250, "Łódź €", true, Bytes({0xA3, 0xF3, 'd', 0x9F, ' ', 0x80})},
    {1250, "contraseña", false, ""},
    {1250, "¿sí?", false, ""},
    {1250, "ā", false, ""},
    // Cyrillic: no accented Latin letter at all; the euro sign elsewhere.
    {1251, "пароль €", true, Bytes({0xEF, 0xE0, 0xF0, 0xEE, 0xEB, 0xFC, ' ', 0x88})},
    {1251, "contraseña", false, ""},
    {1251, "café", false, ""},
    {1251, "Łódź", false, ""},
};

TEST(CodePageEncode, TextsOfEachCodePageAndRefusalsOfTheRest) {
    for (const auto& c : kCodePageCases) {
        std::string bytes = "stale";
        const bool encoded = CodePageEncode(QString::fromUtf8(c.text), c.codePage, bytes);
        ExpectEncoding(encoded, bytes, c);
    }
    // UTF-8 and a code page the system lacks are no password code pages.
    for (const unsigned codePage : {kUtf8CodePage, 1u}) {
        std::string bytes = "stale";
        EXPECT_FALSE(CodePageEncode(QStringLiteral("abc"), codePage, bytes)) << codePage;
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(CodePageEncode, UnderTheUtf8OptionAPasswordKeepsItsWindows1252Bytes) {
    for (const auto& c : kCodePageCases) {
        if (c.codePage != 1252) {
            continue;
        }
        std::string bytes = "stale";
        const bool encoded =
            CodePageEncode(QString::fromUtf8(c.text), PasswordCodePage(kUtf8CodePage), bytes);
        ExpectEncoding(encoded, bytes, c);
    }
}

// Through the system's own ANSI code page. Wine takes it from the locale: ctest runs this test
// once more under LC_ALL=ru_RU.UTF-8 and pl_PL.UTF-8, with QUARVEL_EXPECT_ACP saying which code
// page that run must have.
TEST(PasswordEncode, TakesTheBytesOfTheSystemsCodePage) {
    if (const char* expected = std::getenv("QUARVEL_EXPECT_ACP")) {
        ASSERT_EQ(GetACP(), std::strtoul(expected, nullptr, 10));
    }
    int checked = 0;
    for (const auto& c : kCodePageCases) {
        if (c.codePage == GetACP()) {
            std::string bytes = "stale";
            ExpectEncoding(PasswordEncode(QString::fromUtf8(c.text), bytes), bytes, c);
            ++checked;
        }
    }
    if (checked == 0) {
        GTEST_SKIP() << "no texts for the code page " << GetACP();
    }
}

#endif

TEST(TPasswordValidator, AcceptsOnlyWholeTextsOfTheCodePage) {
    const TPasswordValidator validator;
    const struct {
        const char* text;
        QValidator::State state;
    } cases[] = {
        {"", QValidator::Acceptable},      {"secreto ñ€", QValidator::Acceptable},
        {"secretoΩ", QValidator::Invalid}, {"Ω", QValidator::Invalid},
        {"a😀", QValidator::Invalid},
    };
    for (const auto& c : cases) {
        QString input = QString::fromUtf8(c.text);
        int position = static_cast<int>(input.size());
        EXPECT_EQ(validator.validate(input, position), c.state) << c.text;
        EXPECT_EQ(input, QString::fromUtf8(c.text)) << "validate must not change the text";
    }
}

}  // namespace
