// The kinds of file told by their first bytes, over small real files of each kind (tests/kinds,
// made by tests/kinds/make-fixtures) and hand-made heads at the rules' edges; random bytes pass
// none of them. Then the head rewritten in memory against the layout's reference, and the
// judgement before Encrypt and Decrypt: a wrong password, a file never encrypted and a file
// encrypted twice, each told before anything is written, and nothing said of a short file or of
// one whose rewrite a record holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "filehead.h"
#include "filejudgement.h"
#include "filekinds.h"
#include "filelayout.h"
#include "layout_reference.h"
#include "rewrite.h"
#include "slow_files.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

TBytes Fixture(std::string_view name) {
    return ReadBytes(fs::path(QUARVEL_KINDS_DIR) / name);
}

TBytes Bytes(std::string_view text) {
    return TBytes(text.begin(), text.end());
}

// The head of a file of these bytes, as ReadFileHead reads it.
TFileHead HeadOf(const TBytes& file) {
    TFileHead head;
    head.Length = static_cast<std::int64_t>(file.size());
    head.Bytes.assign(file.begin(), file.begin() + static_cast<long>(std::min<std::size_t>(
                                                       file.size(), FileHeadBytes)));
    return head;
}

std::string KindOfFile(const TBytes& file) {
    const TFileHead head = HeadOf(file);
    return FileKindOf(head.Bytes, head.Length == static_cast<std::int64_t>(head.Bytes.size()));
}

struct TFixture {
    const char* Name;
    const char* Kind;  // empty: none
};

// Every kind of filekinds.cpp, most of them twice; the last four are no kind.
const TFixture Fixtures[] = {
    {"page.pdf", "PDF"},
    {"archive.zip", "ZIP"},
    {"document.docx", "documento de Office"},
    {"document.odt", "documento OpenDocument"},
    {"book.epub", "EPUB"},
    {"hola.jar", "JAR"},
    {"document.doc", "documento de Office 97-2003"},
    {"carta.rtf", "RTF"},
    {"page.ps", "PostScript"},
    {"picture.png", "PNG"},
    {"picture.jpg", "JPEG"},
    {"picture.gif", "GIF"},
    {"picture.bmp", "BMP"},
    {"picture-v5.bmp", "BMP"},
    {"picture.tif", "TIFF"},
    {"picture-mm.tif", "TIFF"},
    {"picture.webp", "WebP"},
    {"picture.heic", "HEIC"},
    {"picture.avif", "AVIF"},
    {"frames.mp3", "MP3"},
    {"tagged.mp3", "MP3"},
    {"video.mp4", "MP4"},
    {"video.mov", "MOV"},
    {"old.mov", "MOV"},
    {"video.mkv", "MKV"},
    {"video.webm", "WebM"},
    {"sound.ogg", "Ogg"},
    {"sound.flac", "FLAC"},
    {"sound.wav", "WAV"},
    {"video.avi", "AVI"},
    {"empty.7z", "7z"},
    {"empty.rar", "RAR"},
    {"carta.txt.gz", "gzip"},
    {"carta.txt.bz2", "bzip2"},
    {"carta.txt.xz", "xz"},
    {"carta.txt.zst", "zstd"},
    {"carta.tar", "tar"},
    {"archive.a", "archivo ar"},
    {"paquete.deb", "paquete de Debian"},
    {"base.sqlite", "SQLite"},
    {"program.elf", "programa ELF"},
    {"program.exe", "programa de Windows"},
    {"Hola.class", "bytecode de Java"},
    {"hola.pyc", "bytecode de Python"},
    {"f.bc", "bitcode de LLVM"},
    {"font.ttf", "tipo de letra TrueType"},
    {"font.otf", "tipo de letra OpenType"},
    {"font.woff", "tipo de letra WOFF"},
    {"font.pfb", "tipo de letra PostScript"},
    {"cursor.xcur", "cursor de X11"},
    {"prueba.terminfo", "terminfo compilado"},
    {"utc.tzif", "archivo de zona horaria"},
    {"ascii.txt", "texto"},
    {"utf8-es.txt", "texto UTF-8"},
    {"utf8-ru.txt", "texto UTF-8"},
    {"utf8-ja.txt", "texto UTF-8"},
    {"utf8-bom.txt", "texto UTF-8"},
    {"cp1252.txt", "texto Windows-1252"},
    {"utf16.txt", "texto UTF-16"},
    {"utf16be.txt", "texto UTF-16"},
    {"page.html", "HTML"},
    {"data.xml", "XML"},
    {"data.json", "JSON"},
    {"random.bin", ""},
    {"zeros.bin", "bloque de bytes repetidos"},
    {"ones.bin", "bloque de bytes repetidos"},
    {"pattern.bin", ""},
};

TEST(FileKindTest, NamesEveryFixtureByItsKind) {
    for (const TFixture& fixture : Fixtures) {
        const TBytes file = Fixture(fixture.Name);
        ASSERT_FALSE(file.empty()) << fixture.Name;
        EXPECT_EQ(KindOfFile(file), fixture.Kind) << fixture.Name;
    }
}

// Bytes between a format's fields that neither repeat nor make a kind of their own.
TBytes Filler(std::size_t length) {
    TBytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(31 * i * i + 7 * i + 3);
    }
    return bytes;
}

// The rules' edges, each against the byte that decides it.
TEST(FileKindTest, TellsTheEdgesOfEachRule) {
    // Text with no run or short period in it, which would make it data that repeats itself.
    const std::string longText = "Querida Ana: te escribo desde Sevilla, junto a la catedral.";
    const TBytes mp3Frames = [] {
        // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: frames of 417 bytes.
        TBytes frames = Filler(900);
        for (const std::size_t at : {0, 417}) {
            frames[at] = 0xFF;
            frames[at + 1] = 0xFB;
            frames[at + 2] = 0x90;
        }
        return frames;
    }();
    TBytes oneFrame = mp3Frames;
    oneFrame[417] = 0;
    const TBytes mpeg2Frames = [] {
        // MPEG-2 Layer III, 64 kbit/s, 22.05 kHz: frames of 72000 * 64 / 22050 = 208 bytes.
        TBytes frames = Filler(500);
        for (const std::size_t at : {0, 208}) {
            frames[at] = 0xFF;
            frames[at + 1] = 0xF3;
            frames[at + 2] = 0x80;
        }
        return frames;
    }();
    TBytes tarHead(600, 0);
    std::copy_n("ustar\0"sv.data(), 6, tarHead.begin() + 257);
    const struct {
        TBytes Head;
        const char* Kind;
    } cases[] = {
        {Bytes("PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00\x21\x00\x00\x00\x00\x00\x00\x00\x00"
               "\x00\x00\x00\x00\x00\x13\x00\x00\x00[Content_Types].xml"sv),
         "documento de Office"},
        // The first member's name is shorter than the family's prefix: a plain ZIP.
        {Bytes("PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00\x21\x00\x00\x00\x00\x00\x00\x00\x00"
               "\x00\x00\x00\x00\x00\x02\x00\x00\x00xl/"sv),
         "ZIP"},
        {Bytes("PK\x03\x04\x14\x00"sv), ""},
        {Bytes("PK\x05\x06"sv), "ZIP"},
        {Bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF"sv), "JPEG"},
        {Bytes("\xFF\xD8\xFF\x01\x00\x10JFIF"sv), ""},
        {Bytes("ID3\x04\x00\x00\x00\x00\x00\x00"sv), "MP3"},
        {Bytes("ID3\x04\x00\x00\x00\x80\x00\x00"sv), ""},
        {mp3Frames, "MP3"},
        {oneFrame, ""},
        {mpeg2Frames, "MP3"},
        {Bytes("\x00\x00\x00\x20"
               "ftypisom\x00\x00\x02\x00isomiso2avc1mp41"sv),
         "MP4"},
        // A box size that no ftyp has.
        {Bytes("\x00\x00\x00\x09"
               "ftypisom\x00\x00\x02\x00isomiso2avc1mp41"sv),
         ""},
        {Bytes("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03"sv), "gzip"},
        {Bytes("\x1F\x8B\x08\x20\x00\x00\x00\x00\x02\x03"sv), ""},
        {Bytes("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x40"sv), ""},
        {Bytes("BZh9\x31\x41\x59\x26\x53\x59"sv), "bzip2"},
        {Bytes("BZh0\x31\x41\x59\x26\x53\x59"sv), ""},
        {tarHead, "tar"},
        {Bytes("\x7F"
               "ELF\x02\x01\x01"sv),
         "programa ELF"},
        {Bytes("\x7F"
               "ELF\x03\x01\x01"sv),
         ""},
        {Bytes("\xCA\xFE\xBA\xBE\x00\x00\x00\x34"sv), "bytecode de Java"},
        // A Mach-O universal binary of two architectures.
        {Bytes("\xCA\xFE\xBA\xBE\x00\x00\x00\x02"sv), ""},
        {Bytes("\x6F\x0D\x0D\x0A\x00\x00\x00\x00"sv), "bytecode de Python"},
        {Bytes("\x6F\x0D\x0D\x0A\x04\x00\x00\x00"sv), ""},
        // searchRange of a directory of 9 tables is 16 * 8, not 16 * 9.
        {Bytes("\x00\x01\x00\x00\x00\x09\x00\x80\x00\x03\x00\x10"sv), "tipo de letra TrueType"},
        {Bytes("\x00\x01\x00\x00\x00\x09\x00\x90\x00\x03\x00\x00"sv), ""},
        {Bytes("BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00"sv), "BMP"},
        {Bytes("BM\x46\x00\x00\x00\x01\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00"sv), ""},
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
        // Cyrillic needs no share of ASCII; a byte order mark makes the text UTF-8 or nothing.
        {Bytes("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! "
               "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82!"),
         "texto UTF-8"},
        {Bytes("\xEF\xBB\xBF" + longText), "texto UTF-8"},
        {Bytes("\xEF\xBB\xBF" + longText +
               " ma\xF1"
               "ana"),
         ""},
        // Not UTF-8, so Windows-1252 where nine bytes in ten are ASCII: a C1 control, an overlong
        // form, a surrogate, a code point past U+10FFFF and the noncharacter U+FFFF.
        {Bytes(longText + "\xC2\x85"), "texto Windows-1252"},
        {Bytes(longText + "\xE0\x80\xAF"), "texto Windows-1252"},
        {Bytes(longText + "\xED\xA0\x80"), "texto Windows-1252"},
        {Bytes(longText + "\xF4\x90\x80\x80"), ""},  // 0x90 is a byte Windows-1252 lacks
        {Bytes(longText + "\xEF\xBF\xBF"), "texto Windows-1252"},
        {Bytes("  <!DOCTYPE HTML>\n<html><body>hola</body></html>"), "HTML"},
        {Bytes("[\n  {\"nombre\": \"Ana\"}, {\"nombre\": \"Luis\"}\n]"), "JSON"},
        {Bytes("[Desktop Entry]\nName=Quarvel\nExec=quarvel %f\n"), "texto"},
        // UTF-16 after its mark: a unit outside the common blocks, a lone low surrogate, a pair.
        {Bytes("\xFF\xFEH\0o\0l\0a\0,\0 \0m\0u\0n\0d\0o\0.\0\r\0\n\0"sv), "texto UTF-16"},
        {Bytes("\xFF\xFEH\0o\0l\0a\0,\0 \0m\0u\0n\0d\0o\0.\0\x01\0\n\0"sv), ""},
        {Bytes("\xFF\xFEH\0o\0l\0a\0,\0 \0m\0u\0n\0d\0o\0.\0\x00\xDC\n\0"sv), ""},
        {Bytes("\xFF\xFEH\0o\0l\0a\0,\0 \0m\0u\0n\0d\0o\0\x3D\xD8\x10\xDD\n\0"sv), "texto UTF-16"},
    };
    for (const auto& [head, kind] : cases) {
        EXPECT_EQ(FileKindOf(head, true), kind) << testing::PrintToString(head);
    }
    // Data that repeats itself: a run of 32 equal bytes, or 128 bytes of a period up to 32,
    // anywhere in the head; one byte fewer, or a longer period, is no kind.
    const auto repeating = [](std::size_t period, std::size_t stretch) {
        TBytes head = Filler(600);
        for (std::size_t i = 0; i < stretch; ++i) {
            head[300 + i] = head[300 + i % period];
        }
        return head;
    };
    const struct {
        std::size_t Period, Stretch;
        const char* Kind;
    } repeats[] = {
        {1, 31, ""},   {1, 32, "bloque de bytes repetidos"},
        {2, 127, ""},  {2, 128, "bloque de bytes repetidos"},
        {32, 127, ""}, {32, 128, "bloque de bytes repetidos"},
        {33, 250, ""},
    };
    EXPECT_EQ(FileKindOf(Filler(600), true), "");
    for (const auto& [period, stretch, kind] : repeats) {
        EXPECT_EQ(FileKindOf(repeating(period, stretch), true), kind) << period << " " << stretch;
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

TEST(FileHeadTest, RewritesTheHeadAsTheLayoutDoesWithTheTailOnlyAtTheFilesEnd) {
    const TSHA1Digest key = PasswordKey("cabeza");
    const TReferenceLayout layout(key);
    TTwofishContext context;
    TTwofishBurnGuard burn(context);
    KeyFileContext(context, key);
    for (const std::size_t length : {1, 2, 15, 16, 17, 4095, 4096, 4097, 9000}) {
        const TBytes plain = RandomBytes(length, static_cast<std::uint32_t>(length));
        const TBytes encrypted = layout.Encrypt(plain);
        const std::size_t headLength = std::min<std::size_t>(length, FileHeadBytes);
        const auto start = [&](const TBytes& bytes) {
            return TBytes(bytes.begin(), bytes.begin() + static_cast<long>(headLength));
        };
        std::vector<std::uint8_t> out;
        // Twice each way, as the context is only read.
        for (int round = 0; round < 2; ++round) {
            RewriteFileHead(context, HeadOf(encrypted), TCipherDirection::Decrypt, out);
            EXPECT_TRUE(SameBytes(out, start(plain))) << "length " << length;
            RewriteFileHead(context, HeadOf(plain), TCipherDirection::Encrypt, out);
            EXPECT_TRUE(SameBytes(out, start(encrypted))) << "length " << length;
        }
    }
}

class FileJudgementTest : public testing::Test {
  protected:
    FileJudgementTest() {
        KeyFileContext(Right, PasswordKey("correcta"));
        KeyFileContext(Wrong, PasswordKey("equivocada"));
    }
    ~FileJudgementTest() override {
        TwofishBurn(Right);
        TwofishBurn(Wrong);
    }
    static TBytes Encrypted(const TBytes& plain) {
        return TReferenceLayout(PasswordKey("correcta")).Encrypt(plain);
    }
    TTwofishContext Right{}, Wrong{};
};

void ExpectVerdict(const TFileJudgement& judgement, TFileVerdict verdict, const std::string& kind,
                   const std::string& what) {
    EXPECT_EQ(judgement.Verdict, verdict) << what;
    EXPECT_EQ(judgement.Kind, kind) << what;
}

// Each fixture of a kind, as it stands and encrypted under the right password: Decrypt under
// the right one goes on, under a wrong one it is told, and so are Decrypt of the plain file and
// Encrypt of the encrypted one; Encrypt of the plain file goes on. The fixtures of no kind are
// the files a right password cannot vouch for.
TEST_F(FileJudgementTest, TellsEachMistakeOverTheFixtures) {
    for (const TFixture& fixture : Fixtures) {
        const TBytes plain = Fixture(fixture.Name);
        const std::string kind = fixture.Kind;
        const std::string name = fixture.Name;
        const TFileHead plainHead = HeadOf(plain);
        const TFileHead encryptedHead = HeadOf(Encrypted(plain));
        if (static_cast<std::int64_t>(plain.size()) < JudgedFileBytes) {
            for (const TFileHead* head : {&plainHead, &encryptedHead}) {
                for (const TCipherDirection direction :
                     {TCipherDirection::Encrypt, TCipherDirection::Decrypt}) {
                    ExpectVerdict(JudgeFileHead(*head, Wrong, direction), TFileVerdict::Plausible,
                                  "", name + ", too short to judge");
                }
            }
            continue;
        }
        using enum TFileVerdict;
        using enum TCipherDirection;
        ExpectVerdict(JudgeFileHead(encryptedHead, Right, Decrypt),
                      kind.empty() ? WrongPassword : Plausible, "", name + ", the right password");
        ExpectVerdict(JudgeFileHead(encryptedHead, Wrong, Decrypt), WrongPassword, "",
                      name + ", a wrong password");
        ExpectVerdict(JudgeFileHead(plainHead, Right, Decrypt),
                      kind.empty() ? WrongPassword : NotEncrypted, kind,
                      name + ", Decrypt of the plain file");
        ExpectVerdict(JudgeFileHead(encryptedHead, Right, Encrypt),
                      kind.empty() ? Plausible : AlreadyEncrypted, kind,
                      name + ", Encrypt of the encrypted file");
        ExpectVerdict(JudgeFileHead(encryptedHead, Wrong, Encrypt), Plausible, "",
                      name + ", Encrypt of the encrypted file under another password");
        ExpectVerdict(JudgeFileHead(plainHead, Right, Encrypt), Plausible, "",
                      name + ", Encrypt of the plain file");
    }
}

// From 64 bytes on, and over a head cut from a longer file, whose last block is no tail.
TEST_F(FileJudgementTest, JudgesFrom64BytesAndTheHeadOfALongFile) {
    const std::string line = "Una línea de texto, como las de cualquier carta o informe.\n";
    for (const std::size_t length :
         {std::size_t{63}, std::size_t{64}, std::size_t{4097}, std::size_t{10000}}) {
        std::string text;
        while (text.size() < length) {
            text += line;
        }
        text.resize(length);
        const TFileHead encrypted = HeadOf(Encrypted(Bytes(text)));
        const TFileVerdict expected =
            length < 64 ? TFileVerdict::Plausible : TFileVerdict::WrongPassword;
        EXPECT_EQ(JudgeFileHead(encrypted, Wrong, TCipherDirection::Decrypt).Verdict, expected)
            << length;
        EXPECT_EQ(JudgeFileHead(encrypted, Right, TCipherDirection::Decrypt).Verdict,
                  TFileVerdict::Plausible)
            << length;
        EXPECT_EQ(JudgeFileHead(encrypted, Right, TCipherDirection::Encrypt).Verdict,
                  length < 64 ? TFileVerdict::Plausible : TFileVerdict::AlreadyEncrypted)
            << length;
    }
}

TEST(FileJudgementTextTest, SaysWhichMistakeItMayBe) {
    EXPECT_EQ(FileJudgementText({TFileVerdict::NotEncrypted, "PDF"}),
              "El archivo ya es un PDF legible: puede que no esté encriptado.");
    EXPECT_EQ(FileJudgementText({TFileVerdict::WrongPassword, {}}),
              "Con esta contraseña el archivo desencriptado no empieza como ningún tipo de archivo "
              "conocido: puede que la contraseña no sea la correcta.");
    EXPECT_EQ(FileJudgementText({TFileVerdict::AlreadyEncrypted, "texto UTF-8"}),
              "Con esta contraseña el archivo desencriptado empieza como un texto UTF-8: puede que "
              "ya esté encriptado con ella.");
    EXPECT_EQ(FileJudgementText({}), "");
}

// JudgeFile reads through the file layer: a file it cannot open or read is left to the command,
// and so is a file whose rewrite stopped half-way, which its record lets the same command
// finish; a copy of the same bytes without a record is told.
TEST(JudgeFileTest, LeavesToTheCommandWhatItCannotReadAndWhatARecordHolds) {
    TTempFolder folder;
    const TSHA1Digest key = PasswordKey("clave");
    std::string text;
    while (text.size() < 16 * 1024) {
        text += "Informe trimestral: ventas, gastos y previsiones del próximo año.\n";
    }
    const TBytes plain = Bytes(text);
    const std::string path = PathText(folder / "informe.txt");
    WriteBytes(path, plain);
    TSlowFileSystem slow;
    slow.Target = path;
    TRewriteOptions options;
    options.RecordFolder = PathText(folder / "records");
    options.Files = &slow;
    options.WindowSectors = 1;

    ExpectVerdict(JudgeFile(path, key, TCipherDirection::Decrypt, options),
                  TFileVerdict::NotEncrypted, "texto UTF-8", "plain text");
    ExpectVerdict(
        JudgeFile(PathText(folder / "no-existe.txt"), key, TCipherDirection::Decrypt, options),
        TFileVerdict::Plausible, "", "a missing file");
    slow.FailReads = true;
    ExpectVerdict(JudgeFile(path, key, TCipherDirection::Decrypt, options), TFileVerdict::Plausible,
                  "", "a read error");
    slow.FailReads = false;

    // The disk goes away after the first 8 KiB were encrypted, and the undo cannot write either.
    slow.FailWritesFrom = 8192;
    ASSERT_EQ(RewriteFile(path, key, TCipherDirection::Encrypt, options).Outcome,
              TRewriteOutcome::FailedHalfDone);
    slow.DiskBack();
    ASSERT_TRUE(UnfinishedRewriteOf(path, options).has_value());
    ExpectVerdict(JudgeFile(path, key, TCipherDirection::Encrypt, options), TFileVerdict::Plausible,
                  "", "half encrypted, with its record");
    const std::string copy = PathText(folder / "copia.txt");
    WriteBytes(copy, ReadBytes(path));
    ExpectVerdict(JudgeFile(copy, key, TCipherDirection::Encrypt, options),
                  TFileVerdict::AlreadyEncrypted, "texto UTF-8", "the same bytes without a record");
    // The record's own command finishes the work.
    EXPECT_EQ(RewriteFile(path, key, TCipherDirection::Encrypt, options).Outcome,
              TRewriteOutcome::Completed);
    EXPECT_TRUE(SameBytes(ReadBytes(path), TReferenceLayout(key).Encrypt(plain)));
}

}  // namespace
