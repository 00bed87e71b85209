// The parts of quarvel-cli that decide without a file: the lines of hash lists read back, the
// kinds probe recognises (and that random bytes pass none of them), and the file head decrypted
// in memory against the layout's reference.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filehead.h"
#include "filekinds.h"
#include "layout_reference.h"
#include "sums.h"
#include "testsupport.h"

namespace {

TEST(SumLineTest, ReadsBackWhatItWritesInEveryForm) {
    const TSHA1Digest digest = OpenSslSha1(std::string("abc").data(), 3);
    std::vector<std::string> names = {"plano", "con  dos espacios", " empieza con espacio",
                                      "salto\nde l\xC3\xADnea", "retorno\r"};
#ifndef _WIN32
    names.push_back("barra\\invertida\\\\n");
#endif
    for (const THashForm form : {THashForm::Hex, THashForm::Window, THashForm::Base64}) {
        for (const std::string& name : names) {
            const std::string line = SumLine(digest, form, name);
            EXPECT_EQ(line.find('\n'), std::string::npos);
            TSumEntry entry;
            ASSERT_TRUE(ParseSumLine(line, entry)) << line;
            EXPECT_EQ(entry.Name, name);
            EXPECT_EQ(entry.Form, form);
            EXPECT_TRUE(SumMatches(entry, digest)) << line;
        }
    }
}

TEST(SumLineTest, TakesEitherCaseTheBinaryMarkerAndAWindowsLineEndButNoOtherLine) {
    const TSHA1Digest digest = OpenSslSha1(std::string("abc").data(), 3);
    struct TCase {
        const char* Line;
        bool Parses;
        bool Matches;
    };
    const TCase cases[] = {
        {"a9993e364706816aba3e25717850c26c9cd0d89d  abc", true, true},
        {"A9993E364706816ABA3E25717850C26C9CD0D89D *abc", true, true},
        {"0xa9993e364706816aba3e25717850c26c9cd0d89d  abc\r", true, true},
        {"qZk+NkcGgWq6PiVxeFDCbJzQ2J0=  abc", true, true},
        // Base64 tells capitals from small letters.
        {"QZK+NKCGGWQ6PIVXEFDCBJZQ2J0=  abc", true, false},
        {"a9993e364706816aba3e25717850c26c9cd0d89e  abc", true, false},
        {"a9993e364706816aba3e25717850c26c9cd0d89  abc", false, false},
        {"a9993e364706816aba3e25717850c26c9cd0d89d abc", false, false},
        {"a9993e364706816aba3e25717850c26c9cd0d89d  ", false, false},
        {"\\a9993e364706816aba3e25717850c26c9cd0d89d  a\\qb", false, false},
        {"\\a9993e364706816aba3e25717850c26c9cd0d89d  a\\", false, false},
        {"g9993e364706816aba3e25717850c26c9cd0d89d  abc", false, false},
        {"", false, false},
    };
    for (const TCase& test : cases) {
        TSumEntry entry;
        EXPECT_EQ(ParseSumLine(test.Line, entry), test.Parses) << test.Line;
        if (test.Parses) {
            EXPECT_EQ(entry.Name, "abc");
            EXPECT_EQ(SumMatches(entry, digest), test.Matches) << test.Line;
        }
    }
}

TBytes Bytes(std::string_view text) {
    return TBytes(text.begin(), text.end());
}

TEST(FileKindTest, NamesTheKindsOfTheTable) {
    using namespace std::string_view_literals;
    const std::string longText(60, 'a');
    const TBytes mp3Frame = [] {
        // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: frames of 417 bytes.
        TBytes frames(900, 0);
        for (const std::size_t at : {0, 417}) {
            frames[at] = 0xFF;
            frames[at + 1] = 0xFB;
            frames[at + 2] = 0x90;
        }
        return frames;
    }();
    const std::pair<TBytes, const char*> cases[] = {
        {Bytes("%PDF-1.4\n"), "PDF"},
        {Bytes("PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00\x21\x00\x00\x00\x00\x00\x00\x00\x00"
               "\x00\x00\x00\x00\x00\x13\x00\x00\x00[Content_Types].xml"sv),
         "Office"},
        {Bytes("PK\x03\x04\x14\x00"sv), "ZIP"},
        {Bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00"sv), "Office"},
        {Bytes("\x89PNG\r\n\x1A\n\x00\x00"sv), "PNG"},
        {Bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF"sv), "JPEG"},
        {Bytes("GIF89a\x01\x00"sv), "GIF"},
        {Bytes("7z\xBC\xAF\x27\x1C\x00\x04"sv), "7z"},
        {Bytes("Rar!\x1A\x07\x01\x00"sv), "RAR"},
        {Bytes("\x1F\x8B\x08\x00"sv), "gzip"},
        {Bytes("\x00\x00\x00\x20"
               "ftypisom"sv),
         "MP4"},
        {Bytes("ID3\x04\x00\x00\x00\x00\x00\x00"sv), "MP3"},
        {mp3Frame, "MP3"},
        {Bytes(longText + "\n"), "texto"},
        {Bytes(longText + " ma\xC3\xB1"
                          "ana"),
         "texto UTF-8"},
        {Bytes(longText + " ma\xF1"
                          "ana"),
         "texto Windows-1252"},
        // Too short to tell, a control character, a byte Windows-1252 lacks, too little ASCII.
        {Bytes("hola, hola\n"), ""},
        {Bytes(longText + "\x01"), ""},
        {Bytes(longText + "\x81"), ""},
        {Bytes(std::string(30, '\xE9')), ""},
    };
    for (const auto& [head, kind] : cases) {
        EXPECT_EQ(FileKindOf(head, true), kind) << testing::PrintToString(head);
    }
    // A UTF-8 sequence cut by the end of a head that is not the whole file is still text.
    const TBytes cut = Bytes(longText + "\xC3");
    EXPECT_EQ(FileKindOf(cut, false), "texto");
    EXPECT_EQ(FileKindOf(cut, true), "texto Windows-1252");
}

TEST(FileKindTest, RandomHeadsAreNoKind) {
    // What a wrong password gives: bytes that look random, of every length up to a full head.
    std::mt19937 generator(20261224);
    int recognised = 0;
    for (int i = 0; i < 200000; ++i) {
        const std::size_t length = i % 10 == 0 ? FileHeadBytes : 1 + i % 300;
        const TBytes head = RandomBytes(generator, length);
        recognised += FileKindOf(head, i % 2 == 0).empty() ? 0 : 1;
    }
    EXPECT_EQ(recognised, 0);
}

TEST(FileHeadTest, DecryptsTheHeadAsTheLayoutDoesWithTheTailOnlyAtTheFilesEnd) {
    const TSHA1Digest key = PasswordKey("cabeza");
    const TReferenceLayout layout(key);
    TTwofishContext context;
    TTwofishBurnGuard burn(context);
    KeyFileContext(context, key);
    for (const std::size_t length : {1, 2, 15, 16, 17, 4095, 4096, 4097, 9000}) {
        const TBytes plain = RandomBytes(length, static_cast<std::uint32_t>(length));
        const TBytes encrypted = layout.Encrypt(plain);
        TFileHead head;
        head.Length = static_cast<std::int64_t>(length);
        head.Bytes.assign(
            encrypted.begin(),
            encrypted.begin() + static_cast<long>(std::min<std::size_t>(length, FileHeadBytes)));
        std::vector<std::uint8_t> decrypted;
        // Twice, as the context is only read.
        for (int round = 0; round < 2; ++round) {
            DecryptFileHead(context, head, decrypted);
            EXPECT_TRUE(SameBytes(
                decrypted,
                TBytes(plain.begin(), plain.begin() + static_cast<long>(head.Bytes.size()))))
                << "length " << length;
        }
    }
}

}  // namespace
