// quarvel-cli through the real program, as a process of its own: the round trip on the layout's
// lengths, where passwords come from and which are refused, many files with failing ones among
// them, hash and check against sha1sum, probe, one rewrite per file across processes, Ctrl-C
// part-way, and a run interrupted in one program finished by the other.

#include <gtest/gtest.h>
#include <QCoreApplication>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base64.h"
#include "child_process.h"
#include "cli_program.h"
#include "commands.h"
#include "filecommands.h"
#include "fileerror.h"
#include "filehead.h"
#include "filelist.h"
#include "layout_reference.h"
#include "paths.h"
#include "recordformat.h"
#include "rewrite.h"
#include "runtrace.h"
#include "slow_files.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// --- the program and its records --------------------------------------------------------------

// The records folder of the children and of this process: the user's data folder is a fresh
// one for this run (XDG_DATA_HOME), where POSIX lets it be chosen; the Wine prefix's own on
// Windows.
class TRecordsEnvironment : public testing::Environment {
  public:
    void SetUp() override {
#ifndef _WIN32
        Data = std::make_unique<TTempFolder>();
        setenv("XDG_DATA_HOME", PathText(Data->Path()).c_str(), 1);
#endif
        QCoreApplication::setApplicationName(QStringLiteral("quarvel"));
    }
    void TearDown() override {
        Data.reset();
    }

  private:
    std::unique_ptr<TTempFolder> Data;
};
const testing::Environment* const RecordsEnvironment =
    testing::AddGlobalTestEnvironment(new TRecordsEnvironment);

// The window's options: its records folder and the platform's files.
TRewriteOptions WindowOptions() {
    TRewriteOptions options;
    options.RecordFolder = DefaultRecordFolder();
    return options;
}

// The text as the program writes it on every platform: line breaks of one "\n".
std::string Lines(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

TRunResult Cli(const std::vector<std::string>& arguments, const std::string& input = {},
               const std::vector<std::string>& environment = {}) {
    TRunResult result = RunProgram(CliProgram(), arguments, input, environment);
    result.Out = Lines(result.Out);
    result.Err = Lines(result.Err);
    return result;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// --- files ------------------------------------------------------------------------------------

class TCliTest : public testing::Test {
  protected:
    // quarvel-cli's traces of runs that lost their lines stay in the records folder for the next
    // run; a file of this test that reuses the identity of one an earlier test left there would
    // meet its entry.
    void SetUp() override { ClearTraces(); }
    static void ClearTraces() {
        std::error_code error;
        fs::remove_all(DefaultRecordFolder() + "/runs", error);
    }
    // A password file holding text and a line end, which only its owner may read.
    std::string PasswordFile(const std::string& text, const std::string& name = "clave.txt") {
        const fs::path path = Folder / name;
        std::ofstream(path, std::ios::binary) << text << "\n";
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        return PathText(path);
    }
    std::string File(const std::string& name, const TBytes& content) {
        WriteBytes(Folder / name, content);
        return PathText(Folder / name);
    }
    TBytes Read(const std::string& path) { return ReadBytes(fs::path(path)); }
    bool HasRecord(const std::string& path) {
        return UnfinishedRewriteOf(PathText(fs::absolute(path)), WindowOptions()).has_value();
    }

    TTempFolder Folder;
};

std::vector<std::size_t> LayoutLengths() {
    return {0, 1, 2, 15, 16, 17, 8191, 8192, 8193, 8208, 3 * 8192 + 5, 4 * 1024 * 1024 + 7};
}

struct TPasswordCase {
    const char* Name;
    std::string Utf8;      // as the password file holds it
    std::string CodePage;  // its bytes in Windows-1252, of which the key is made
    std::vector<std::string> Options;
};

const TPasswordCase PasswordCases[] = {
    {"Plain", "clave-de-prueba", "clave-de-prueba", {}},
    {"Enye",
     "contrase\xC3\xB1"
     "a",
     "contrase\xF1"
     "a",
     {}},
    {"Empty", "", "", {"--allow-empty-password"}},
};

class TRoundTripTest : public TCliTest, public testing::WithParamInterface<TPasswordCase> {};

TEST_P(TRoundTripTest, EncryptsToTheLayoutAndDecryptsBackInOneRunOfAllTheLengths) {
    const TPasswordCase& password = GetParam();
    const TReferenceLayout layout(PasswordKey(password.CodePage));
    std::vector<std::string> paths;
    std::vector<TBytes> plains;
    for (const std::size_t length : LayoutLengths()) {
        plains.push_back(RandomBytes(length, static_cast<std::uint32_t>(length)));
        paths.push_back(File("largo-" + std::to_string(length) + ".bin", plains.back()));
    }
    std::vector<std::string> arguments = {"encrypt", "--password-file",
                                          PasswordFile(password.Utf8)};
    arguments.insert(arguments.end(), password.Options.begin(), password.Options.end());
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    const TRunResult encrypted = Cli(arguments);
    ASSERT_EQ(encrypted.Status, 0) << encrypted.Out << encrypted.Err;
    std::vector<std::string> lines = SplitLines(encrypted.Out);
    ASSERT_EQ(lines.size(), paths.size() + 1) << encrypted.Out;
    // Each file's line as soon as it is done: in the order they end.
    std::vector<std::string> said(lines.begin(), lines.end() - 1), expected;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        expected.push_back(paths[i] + ": Hecho. Archivo encriptado.");
        EXPECT_TRUE(SameBytes(Read(paths[i]), layout.Encrypt(plains[i]))) << paths[i];
    }
    std::sort(said.begin(), said.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(said, expected);
    EXPECT_EQ(lines.back(), std::to_string(paths.size()) + " de " + std::to_string(paths.size()) +
                                " archivos encriptados.");

    arguments[0] = "decrypt";
    // Random bytes are of no known kind, so the check of each file's kind would refuse them all.
    arguments.insert(arguments.begin() + 1, "--no-kind-check");
    const TRunResult decrypted = Cli(arguments);
    ASSERT_EQ(decrypted.Status, 0) << decrypted.Out << decrypted.Err;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(SameBytes(Read(paths[i]), plains[i])) << paths[i];
        EXPECT_FALSE(HasRecord(paths[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(Passwords, TRoundTripTest, testing::ValuesIn(PasswordCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TCliTest, ThePasswordComesFromTheFirstLineOfAFileOrOfStandardInput) {
    const TBytes plain = RandomBytes(5000, 1);
    const TReferenceLayout layout(PasswordKey("primera"));
    struct TSource {
        const char* Name;
        std::string PasswordFile;
        std::string Input;
    };
    const TSource sources[] = {
        {"a file with a CRLF line end and more lines", PasswordFile("primera\r\nsegunda"), ""},
        {"a file whose only line has no line end",
         [&] {
             std::ofstream(Folder / "sin-fin.txt", std::ios::binary) << "primera";
             return PathText(Folder / "sin-fin.txt");
         }(),
         ""},
        {"standard input", "-", "primera\nsegunda\n"},
    };
    for (const TSource& source : sources) {
        SCOPED_TRACE(source.Name);
        const std::string path = File("datos.bin", plain);
        const TRunResult run =
            Cli({"encrypt", "--password-file", source.PasswordFile, path}, source.Input);
        EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
        EXPECT_TRUE(SameBytes(Read(path), layout.Encrypt(plain)));
    }
}

TEST_F(TCliTest, APasswordFileInUtf16OrWithAUtf8MarkGivesTheKeyOfItsText) {
    // "contraseña": as PowerShell 5's Out-File writes it (UTF-16 little-endian with a mark, CRLF),
    // as Notepad's "UTF-8 with BOM", and UTF-16 big-endian; the key is that of its Windows-1252
    // bytes, as for the UTF-8 file. The file is a text, so that Decrypt finds its kind.
    const std::string letter = "Querida Ana: te escribo desde Sevilla, junto a la catedral.\n";
    TBytes plain;
    while (plain.size() < 5000) {
        plain.insert(plain.end(), letter.begin(), letter.end());
    }
    const TReferenceLayout layout(
        PasswordKey("contrase\xF1"
                    "a"));
    const std::u16string text = u"contrase\u00F1a\r\n";
    std::string little = "\xFF\xFE", big = "\xFE\xFF";
    for (const char16_t unit : text) {
        little += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
        big += {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)};
    }
    const std::string marked =
        "\xEF\xBB\xBF"
        "contrase\xC3\xB1"
        "a\r\n";
    const std::pair<const char*, std::string> files[] = {{"UTF-16 little-endian", little},
                                                         {"UTF-16 big-endian", big},
                                                         {"UTF-8 with a mark", marked}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string path = File("datos.bin", plain);
        const std::string password = File("clave.txt", TBytes(bytes.begin(), bytes.end()));
        const TRunResult run = Cli({"encrypt", "--password-file", password, path});
        EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
        EXPECT_TRUE(SameBytes(Read(path), layout.Encrypt(plain)));
        // And on standard input.
        const TRunResult back = Cli({"decrypt", "--password-file", "-", path}, bytes);
        EXPECT_EQ(back.Status, 0) << back.Out << back.Err;
        EXPECT_TRUE(SameBytes(Read(path), plain));
    }
    // A broken UTF-16 file touches nothing.
    const std::string path = File("datos.bin", plain);
    const std::string broken = little.substr(0, little.size() - 4) + "\x3D\xD8";
    const TRunResult refused = Cli({"encrypt", "--password-file",
                                    File("rota.txt", TBytes(broken.begin(), broken.end())), path});
    EXPECT_EQ(refused.Status, 2);
    EXPECT_NE(refused.Err.find("no es texto UTF-16 válido"), std::string::npos) << refused.Err;
    EXPECT_TRUE(SameBytes(Read(path), plain));
}

TEST_F(TCliTest, ARefusedPasswordTouchesNoFileAndExitsWithTwo) {
    const TBytes plain = RandomBytes(3000, 2);
    const std::string first = File("uno.bin", plain);
    const std::string second = File("dos.bin", plain);
    struct TRefusal {
        const char* Name;
        std::string Contents;
        const char* Says;
    };
    const TRefusal refusals[] = {
        // U+0101, which Windows-1252 has no byte for, and an emoji beyond the BMP.
        {"a character without a byte", "clave\xC4\x81", "página de códigos"},
        {"an emoji", "clave\xF0\x9F\x94\x92", "página de códigos"},
        {"bytes that are not UTF-8", "clave\xF1", "UTF-8"},
        {"the empty password without its option", "", "vacía"},
    };
    for (const TRefusal& refusal : refusals) {
        SCOPED_TRACE(refusal.Name);
        const TRunResult run =
            Cli({"encrypt", "--password-file", PasswordFile(refusal.Contents), first, second});
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_NE(run.Err.find(refusal.Says), std::string::npos) << run.Err;
        EXPECT_TRUE(SameBytes(Read(first), plain));
        EXPECT_TRUE(SameBytes(Read(second), plain));
        EXPECT_FALSE(HasRecord(first));
    }
    // A password file that is not there is refused the same way.
    const TRunResult missing =
        Cli({"decrypt", "--password-file", PathText(Folder / "no-existe"), first});
    EXPECT_EQ(missing.Status, 2);
    EXPECT_TRUE(SameBytes(Read(first), plain));
}

TEST_F(TCliTest, UsageErrorsExitWithTwoAndTheVersionAndHelpAnswer) {
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"cifrar", "x"},
        {"encrypt"},
        {"encrypt", "--jobs", "0", "x"},
        {"encrypt", "--jobs=muchos", "x"},
        {"encrypt", "--password-file"},
        {"hash", "--base64", "--window", "x"},
        {"hash", "--password-file", "p", "x"},
        {"unfinished", "x"},
        {"check", "--recursive", "x"},
    };
    for (const auto& arguments : wrong) {
        const TRunResult run = Cli(arguments);
        EXPECT_EQ(run.Status, 2) << testing::PrintToString(arguments);
        EXPECT_NE(run.Err.find("quarvel-cli --help"), std::string::npos) << run.Err;
    }
    const TRunResult version = Cli({"--version"});
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, "Quarvel 1.0\n");
    const TRunResult help = Cli({"encrypt", "--help"});
    EXPECT_EQ(help.Status, 0);
    for (const char* command :
         {"encrypt", "decrypt", "hash", "check", "probe", "unfinished", "forget"}) {
        EXPECT_NE(help.Out.find(std::string("\n      quarvel-cli ") + command), std::string::npos)
            << "no example of " << command;
    }
}

TEST_F(TCliTest, AFailingFileAmongGoodOnesLeavesTheOthersDoneAndExitsWithOne) {
    const TBytes plain = RandomBytes(70000, 3);
    const TReferenceLayout layout(PasswordKey("clave"));
    const std::string good1 = File("bueno1.bin", plain);
    const std::string good2 = File("bueno2.bin", plain);
    const std::string missing = PathText(Folder / "falta.bin");
    fs::create_directory(Folder / "carpeta");
    const std::string folder = PathText(Folder / "carpeta");
    const TRunResult run = Cli({"encrypt", "--jobs", "2", "--password-file", PasswordFile("clave"),
                                good1, missing, folder, good2});
    EXPECT_EQ(run.Status, 1);
    // Each line as soon as its file is done, so in no set order; the summary last.
    std::vector<std::string> lines = SplitLines(run.Out);
    ASSERT_EQ(lines.size(), 5u) << run.Out;
    EXPECT_EQ(lines.back(), "2 de 4 archivos encriptados; 2 no.");
    lines.pop_back();
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {
        good1 + ": Hecho. Archivo encriptado.",
        missing + ": El archivo no puede ser abierto: no existe el archivo o la carpeta.",
        folder + ": es una carpeta; use --recursive para sus archivos",
        good2 + ": Hecho. Archivo encriptado."};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(SameBytes(Read(good1), layout.Encrypt(plain)));
    EXPECT_TRUE(SameBytes(Read(good2), layout.Encrypt(plain)));
}

TEST_F(TCliTest, RecursiveTakesTheRegularFilesUnderAFolderAndFollowsNoLink) {
    const TBytes plain = RandomBytes(1000, 4);
    const TReferenceLayout layout(PasswordKey("clave"));
    fs::create_directories(Folder / "arbol" / "rama");
    const std::string top = File("arbol/a.bin", plain);
    const std::string deep = File("arbol/rama/b.bin", plain);
    const std::string outside = File("fuera.bin", plain);
#ifndef _WIN32
    fs::create_symlink(Folder / "fuera.bin", Folder / "arbol" / "enlace.bin");
    fs::create_directory_symlink(Folder.Path(), Folder / "arbol" / "rama" / "vuelta");
#endif
    const TRunResult run = Cli({"encrypt", "--recursive", "--password-file", PasswordFile("clave"),
                                PathText(Folder / "arbol")});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_EQ(SplitLines(run.Out).size(), 3u) << run.Out;
    EXPECT_TRUE(SameBytes(Read(top), layout.Encrypt(plain)));
    EXPECT_TRUE(SameBytes(Read(deep), layout.Encrypt(plain)));
    EXPECT_TRUE(SameBytes(Read(outside), plain));
}

// --- hash and check ---------------------------------------------------------------------------

std::string Sha1Hex(const TBytes& bytes) {
    const TSHA1Digest digest = OpenSslSha1(bytes);
    std::string hex;
    for (const std::uint8_t byte : digest) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
}

TEST_F(TCliTest, HashPrintsWhatSha1sumPrintsAndTheWindowsTwoForms) {
    // Names with a space, a backslash and a line feed, which sha1sum escapes.
    std::vector<std::string> names = {"con espacio.txt", "plano.bin"};
#ifndef _WIN32
    names.push_back("barra\\invertida");
    names.push_back("salto\nde linea");
    names.push_back("retorno\rde carro");
#endif
    std::vector<std::string> paths;
    std::vector<TBytes> contents;
    for (std::size_t i = 0; i < names.size(); ++i) {
        contents.push_back(RandomBytes(1000 * i + 3, static_cast<std::uint32_t>(i)));
        paths.push_back(File(names[i], contents.back()));
    }
    std::vector<std::string> arguments = {"hash"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    const TRunResult ours = Cli(arguments);
    EXPECT_EQ(ours.Status, 0) << ours.Err;
    EXPECT_EQ(ours.Err, "");
#ifndef _WIN32
    const TRunResult sha1sum = RunProgram("/usr/bin/sha1sum", paths);
    ASSERT_EQ(sha1sum.Status, 0);
    EXPECT_EQ(ours.Out, sha1sum.Out);
    // And sha1sum reads it back.
    std::ofstream(Folder / "lista.sha1", std::ios::binary) << ours.Out;
    const TRunResult verified =
        RunProgram("/usr/bin/sha1sum", {"-c", PathText(Folder / "lista.sha1")});
    EXPECT_EQ(verified.Status, 0) << verified.Out << verified.Err;
#endif
    std::string expected;
    for (std::size_t i = 0; i < 2; ++i) {
        expected += Sha1Hex(contents[i]) + "  " + paths[i] + "\n";
    }
    EXPECT_EQ(ours.Out.substr(0, expected.size()), expected);

    const TRunResult window = Cli({"hash", "--window", paths[0]});
    const TRunResult base64 = Cli({"hash", "--base64", paths[0]});
    TSHA1Digest digest = OpenSslSha1(contents[0]);
    EXPECT_EQ(window.Out, DigestHexText(digest) + "  " + paths[0] + "\n");
    EXPECT_EQ(base64.Out,
              Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), 20)) +
                  "  " + paths[0] + "\n");

    // A missing file is said on standard error, in Spanish, and the list stays clean.
    const TRunResult missing = Cli({"hash", paths[1], PathText(Folder / "falta")});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_EQ(missing.Out, Sha1Hex(contents[1]) + "  " + paths[1] + "\n");
    EXPECT_NE(missing.Err.find("El archivo no puede ser abierto: no existe"), std::string::npos)
        << missing.Err;
}

TEST_F(TCliTest, CheckFindsTheOneChangedFileInListsOfEveryForm) {
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        // Appended rather than joined with +, which g++ 12 takes for an overlapping copy.
        std::string name = "f";
        name += std::to_string(i);
        name += ".bin";
        paths.push_back(File(name, RandomBytes(2000 + static_cast<std::size_t>(i), i)));
    }
    std::string list;
    for (const char* form : {"", "--window", "--base64"}) {
        std::vector<std::string> arguments = {"hash"};
        if (*form != '\0') {
            arguments.push_back(form);
        }
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        const TRunResult hashed = Cli(arguments);
        ASSERT_EQ(hashed.Status, 0);
        list += hashed.Out;
    }
    // sha1sum's binary marker and capital digits are read as well.
    TBytes first = Read(paths[0]);
    std::string upper = Sha1Hex(first);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    list += upper + " *" + paths[0] + "\n";
    std::ofstream(Folder / "lista", std::ios::binary) << list;

    const TRunResult clean = Cli({"check", PathText(Folder / "lista")});
    EXPECT_EQ(clean.Status, 0) << clean.Out << clean.Err;

    TBytes changed = Read(paths[2]);
    changed[1000] ^= 1;
    WriteBytes(fs::path(paths[2]), changed);
    const TRunResult run = Cli({"check", PathText(Folder / "lista")});
    EXPECT_EQ(run.Status, 1);
    const std::vector<std::string> lines = SplitLines(run.Out);
    ASSERT_EQ(lines.size(), 14u) << run.Out;
    for (std::size_t i = 0; i < 13; ++i) {
        const bool isChanged = i < 12 && i % 4 == 2;
        EXPECT_EQ(lines[i],
                  paths[i < 12 ? i % 4 : 0] + (isChanged ? ": NO COINCIDE" : ": coincide"));
    }
    EXPECT_EQ(lines[13], "10 de 13 archivos coinciden; 3 no.");

    // A list with a line of no form, read from standard input: named with --warn, and, as with
    // sha1sum, no failure of the list.
    const TRunResult odd = Cli({"check", "--warn", "-"}, Sha1Hex(Read(paths[1])) + "  " + paths[1] +
                                                             "\nesto no es un hash\n");
    EXPECT_EQ(odd.Status, 0);
    EXPECT_NE(odd.Out.find(paths[1] + ": coincide"), std::string::npos) << odd.Out;
    EXPECT_NE(odd.Err.find("línea 2: no es una línea de hash"), std::string::npos) << odd.Err;

    // A list that cannot be read is a check that did not happen, beside one whose files all match.
    std::ofstream(Folder / "buena", std::ios::binary)
        << Sha1Hex(Read(paths[1])) + "  " + paths[1] + "\n";
    for (const std::vector<std::string>& lists :
         {std::vector<std::string>{PathText(Folder / "no-existe")},
          std::vector<std::string>{PathText(Folder / "buena"), PathText(Folder / "no-existe")}}) {
        std::vector<std::string> arguments = {"check"};
        arguments.insert(arguments.end(), lists.begin(), lists.end());
        const TRunResult unreadable = Cli(arguments);
        EXPECT_EQ(unreadable.Status, 1) << unreadable.Out << unreadable.Err;
        EXPECT_NE(unreadable.Err.find("no se puede leer la lista"), std::string::npos)
            << unreadable.Err;
    }
}

// --- probe ------------------------------------------------------------------------------------

TBytes Text(const std::string& text) {
    return TBytes(text.begin(), text.end());
}

TEST_F(TCliTest, ProbeNamesTheCandidateUnderWhichEachFileIsAKnownKind) {
    // Three plain files of known kinds and random bytes, each encrypted under another candidate.
    TBytes pdf = Text("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n");
    TBytes zip = Text(std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10));
    const TBytes zipRest = RandomBytes(5000, 7);
    zip.insert(zip.end(), zipRest.begin(), zipRest.end());
    const TBytes text = Text(
        "Querida Ana:\nte escribo desde Valpara\xC3\xADso, donde hace un tiempo espl\xC3\xA9ndido."
        "\n");
    const TBytes random = RandomBytes(10000, 8);
    const std::string candidates[] = {"primera", "segunda", "tercera"};
    const std::string pdfPath =
        File("a.pdf", TReferenceLayout(PasswordKey("segunda")).Encrypt(pdf));
    const std::string zipPath =
        File("b.zip", TReferenceLayout(PasswordKey("tercera")).Encrypt(zip));
    const std::string textPath =
        File("c.txt", TReferenceLayout(PasswordKey("primera")).Encrypt(text));
    const std::string randomPath = File("d.bin", random);
    const std::string list =
        PasswordFile(candidates[0] + "\n" + candidates[1] + "\n" + candidates[2]);
    const TRunResult run =
        Cli({"probe", "--password-file", list, pdfPath, zipPath, textPath, randomPath});
    EXPECT_EQ(run.Status, 0) << run.Err;
    const std::vector<std::string> lines = SplitLines(run.Out);
    ASSERT_EQ(lines.size(), 5u) << run.Out;
    EXPECT_EQ(lines[0], pdfPath + ": 2 (PDF)");
    EXPECT_EQ(lines[1], zipPath + ": 3 (ZIP)");
    EXPECT_EQ(lines[2], textPath + ": 1 (texto UTF-8)");
    EXPECT_EQ(lines[3].rfind(randomPath + ": ninguna candidata", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find("no prueba nada"), std::string::npos);
    // Nothing was written, and no password shows.
    EXPECT_TRUE(SameBytes(Read(randomPath), random));
    for (const std::string& candidate : candidates) {
        EXPECT_EQ(run.Out.find(candidate), std::string::npos);
        EXPECT_EQ(run.Err.find(candidate), std::string::npos);
    }
}

// --- the kind of each file, before it is rewritten ----------------------------------------------

TBytes KindFixture(const char* name) {
    return ReadBytes(fs::path(QUARVEL_KINDS_DIR) / name);
}

// A folder of files of several kinds, each at least 64 bytes long, encrypted under one password;
// decrypt with another refuses every one of them and touches none; with the right one it decrypts
// them all; --no-kind-check does what decrypt did before the check, the wrong password included.
TEST_F(TCliTest, AWrongPasswordOverAFolderOfMixedKindsChangesNothing) {
    const TReferenceLayout right(PasswordKey("buena"));
    const TReferenceLayout wrong(PasswordKey("mala"));
    const char* const names[] = {"page.pdf",    "document.docx", "utf8-es.txt",
                                 "picture.jpg", "carta.txt.gz",  "base.sqlite"};
    fs::create_directories(Folder / "mezcla" / "sub");
    std::vector<std::string> paths;
    std::vector<TBytes> plains;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        plains.push_back(KindFixture(names[i]));
        ASSERT_GE(plains.back().size(), 64u) << names[i];
        paths.push_back(File(std::string(i % 2 == 0 ? "mezcla/" : "mezcla/sub/") + names[i],
                             right.Encrypt(plains.back())));
    }
    const std::string folder = PathText(Folder / "mezcla");

    const TRunResult refused =
        Cli({"decrypt", "--recursive", "--password-file", PasswordFile("mala"), folder});
    EXPECT_EQ(refused.Status, 1) << refused.Out << refused.Err;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(SameBytes(Read(paths[i]), right.Encrypt(plains[i]))) << paths[i];
        EXPECT_FALSE(HasRecord(paths[i]));
        // Named as the folder's walk names it: by the file's name at least, on every platform.
        EXPECT_NE(refused.Out.find(
                      names[i] +
                      std::string(": Con esta contraseña el archivo desencriptado no empieza como "
                                  "ningún tipo de archivo conocido: puede que la contraseña no "
                                  "sea la correcta. No se ha tocado (--no-kind-check lo "
                                  "desencripta de todos modos).\n")),
                  std::string::npos)
            << refused.Out;
    }
    EXPECT_NE(refused.Out.find("0 de 6 archivos desencriptados; 6 no."), std::string::npos)
        << refused.Out;

    const TRunResult forced = Cli({"decrypt", "--recursive", "--no-kind-check", "--password-file",
                                   PasswordFile("mala"), folder});
    EXPECT_EQ(forced.Status, 0) << forced.Out << forced.Err;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(SameBytes(Read(paths[i]), wrong.Decrypt(right.Encrypt(plains[i])))) << paths[i];
    }
    // The same wrong password restores them, as the file format has it; then the right one.
    ASSERT_EQ(Cli({"encrypt", "--recursive", "--no-kind-check", "--password-file",
                   PasswordFile("mala"), folder})
                  .Status,
              0);
    const TRunResult decrypted =
        Cli({"decrypt", "--recursive", "--password-file", PasswordFile("buena"), folder});
    EXPECT_EQ(decrypted.Status, 0) << decrypted.Out << decrypted.Err;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(SameBytes(Read(paths[i]), plains[i])) << paths[i];
    }
}

// Decrypt of a file never encrypted and Encrypt of one encrypted already under the password are
// refused, and the others of the run are done; a file too short to tell is never refused.
TEST_F(TCliTest, DecryptOfAPlainFileAndASecondEncryptAreRefusedTheOthersDone) {
    const TReferenceLayout layout(PasswordKey("clave"));
    const TBytes pdf = KindFixture("page.pdf");
    const TBytes random = RandomBytes(3000, 31);
    const TBytes tiny = Text("corto");
    const std::string plainPdf = File("plano.pdf", pdf);
    const std::string twice = File("dos-veces.pdf", layout.Encrypt(pdf));
    const std::string other = File("otro.bin", random);
    const std::string shortFile = File("corto.txt", tiny);
    const std::string password = PasswordFile("clave");

    const TRunResult decrypt = Cli({"decrypt", "--password-file", password, plainPdf, shortFile});
    EXPECT_EQ(decrypt.Status, 1) << decrypt.Out << decrypt.Err;
    EXPECT_NE(decrypt.Out.find(plainPdf +
                               ": El archivo ya es un PDF legible: puede que no esté encriptado. "
                               "No se ha tocado (--no-kind-check lo desencripta de todos modos)."),
              std::string::npos)
        << decrypt.Out;
    EXPECT_NE(decrypt.Out.find(shortFile + ": Hecho. Archivo desencriptado."), std::string::npos)
        << decrypt.Out;
    EXPECT_TRUE(SameBytes(Read(plainPdf), pdf));
    EXPECT_TRUE(SameBytes(Read(shortFile), layout.Decrypt(tiny)));

    const TRunResult encrypt = Cli({"encrypt", "--password-file", password, twice, other});
    EXPECT_EQ(encrypt.Status, 1) << encrypt.Out << encrypt.Err;
    EXPECT_NE(
        encrypt.Out.find(twice + ": Con esta contraseña el archivo desencriptado empieza como un "
                                 "PDF: puede que ya esté encriptado con ella. No se ha tocado "
                                 "(--no-kind-check lo encripta de todos modos)."),
        std::string::npos)
        << encrypt.Out;
    EXPECT_NE(encrypt.Out.find(other + ": Hecho. Archivo encriptado."), std::string::npos)
        << encrypt.Out;
    EXPECT_TRUE(SameBytes(Read(twice), layout.Encrypt(pdf)));
    EXPECT_TRUE(SameBytes(Read(other), layout.Encrypt(random)));

    // probe says the same of a file readable as it stands.
    const TRunResult probe = Cli({"probe", "--password-file", password, plainPdf});
    EXPECT_EQ(probe.Status, 0) << probe.Err;
    EXPECT_EQ(probe.Out,
              plainPdf + ": El archivo ya es un PDF legible: puede que no esté encriptado.\n");
}

// --- one rewrite per file, interruptions ------------------------------------------------------

TEST_F(TCliTest, ASecondRunIsRefusedWhileAFirstHoldsTheFile) {
    // The first run is the window's routine in this process, held on a read part-way by the slow
    // file system; the CLI, another process, meets it.
    constexpr std::int64_t Length = 6 * 1024 * 1024;
    const TBytes plain = RandomBytes(Length, 9);
    const std::string path = PathText(fs::absolute(File("retenido.bin", plain)));
    TSlowFileSystem slow;
    slow.Target = path;
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    slow.Hold(4 * 1024 * 1024, [&] {
        const std::lock_guard guard(lock);
        held = true;
        changed.notify_all();
    });
    TRewriteOptions options = WindowOptions();
    options.Files = &slow;
    TRewriteResult first{TRewriteOutcome::NotOpened, {}};
    std::thread firstRun([&] {
        first = RewriteFile(path, PasswordKey("clave"), TCipherDirection::Encrypt, options);
    });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return held; });
    }
    const TRunResult second = Cli({"decrypt", "--password-file", PasswordFile("clave"), path});
    slow.Release();
    firstRun.join();
    EXPECT_EQ(second.Status, 1);
    EXPECT_EQ(second.Out, path +
                              ": Otro proceso de Quarvel está trabajando en este archivo. Espere "
                              "a que termine y vuelva a intentarlo. No se ha cambiado nada.\n");
    EXPECT_EQ(first.Outcome, TRewriteOutcome::Completed) << first.Error;
    EXPECT_TRUE(SameBytes(Read(path), TReferenceLayout(PasswordKey("clave")).Encrypt(plain)));
    EXPECT_FALSE(HasRecord(path));
}

// A run killed after noting a file leaves its trace; the file is deleted, and a new one gets its
// identity (ext4 hands freed inodes out again at once, NTFS its file indexes). The new file's own
// birth tells it from the gone one under any password, and the entry goes; an entry of the file's
// own birth, or of a trace from before births were noted, still refuses it as before.
TEST_F(TCliTest, AKilledRunsTraceOfAGoneFileRefusesNoNewFileThatTakesItsIdentity) {
    const TBytes gone(9000, 0);
    const TBytes fresh(9000, 0xFF);
    enum class TEntry { Gone, SameBirth, OldLine };
    struct TCase {
        TEntry Entry;
        const char* Command;
        const char* Password;
        int Status;
        const char* Says;
    };
    const TCase cases[] = {
        {TEntry::Gone, "encrypt", "clave", 0, ": Hecho. Archivo encriptado."},
        {TEntry::Gone, "encrypt", "otra", 0, ": Hecho. Archivo encriptado."},
        {TEntry::SameBirth, "encrypt", "clave", 1, "este archivo, que ha cambiado desde entonces"},
        {TEntry::SameBirth, "encrypt", "otra", 1, "este archivo con otra contraseña"},
        {TEntry::OldLine, "encrypt", "clave", 1, "este archivo, que ha cambiado desde entonces"},
        {TEntry::OldLine, "encrypt", "otra", 1, "este archivo con otra contraseña"},
        // forget finds nothing of the new file's, and keeps the file's own under another password.
        {TEntry::Gone, "forget", "otra", 1, ": no tiene ningún registro de una operación sin"},
        {TEntry::SameBirth, "forget", "otra", 1, ": la contraseña no es la de la ejecución"},
    };
    const auto traceLines = [] {
        std::string lines;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(DefaultRecordFolder() + "/runs", error)) {
            const TBytes bytes = ReadBytes(entry.path());
            lines.append(bytes.begin(), bytes.end());
        }
        return lines;
    };
    for (const TCase& run : cases) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<int>(run.Entry) << " " << run.Command << " " << run.Password);
        const bool forget = std::string(run.Command) == "forget";
        const bool changes = !forget && run.Entry == TEntry::Gone;
        ClearTraces();
        const std::string path = File("nuevo.bin", fresh);
        const auto file = PlatformFileSystem().NewFile();
        ASSERT_TRUE(file->Open(path, TFileAccess::ReadOnly));
        const TFileIdentity identity = file->Identity();
        const std::uint64_t birth = file->Birth();
        file->Close();
        if (birth == 0) {
            GTEST_SKIP() << "the file system of " << path << " keeps no birth time";
        }
        // The gone file's entry, written as its run wrote it, of the new file's identity.
        TTwofishContext keyed;
        TTwofishBurnGuard burn(keyed);
        KeyFileContext(keyed, PasswordKey("clave"));
        TFileHead head;
        head.Length = static_cast<std::int64_t>(gone.size());
        head.Bytes.assign(gone.begin(), gone.begin() + FileHeadBytes);
        head.Birth = run.Entry == TEntry::Gone ? birth - 1 : birth;
        fs::create_directories(DefaultRecordFolder() + "/runs");
        TTraceEntry entry = NewTraceEntry(TCipherDirection::Encrypt, identity, keyed, head);
        std::string line = TraceLine(entry);
        // Its fields but the last, the birth, which is then unknown.
        if (run.Entry == TEntry::OldLine) {
            line.erase(line.rfind(' '));
            entry.Birth = 0;
        }
        line += "\n";
        WriteBytes(fs::path(DefaultRecordFolder() + "/runs/00000000000000aa.run"),
                   TBytes(line.begin(), line.end()));

        const TRunResult result =
            Cli({run.Command, "--password-file", PasswordFile(run.Password), path});
        EXPECT_EQ(result.Status, run.Status) << result.Out << result.Err;
        EXPECT_NE(result.Out.find(run.Says), std::string::npos) << result.Out;
        const TReferenceLayout layout(PasswordKey(run.Password));
        EXPECT_TRUE(SameBytes(Read(path), changes ? layout.Encrypt(fresh) : fresh));
        // The gone file's entry is not carried on; the file's own stays for the next run, as a
        // line of today's form.
        EXPECT_EQ(traceLines(), run.Entry == TEntry::Gone ? "" : TraceLine(entry) + "\n");
        fs::remove(path);
    }
    ClearTraces();
}

#ifndef _WIN32

constexpr std::size_t MiB = std::size_t{1} << 20;

// Reads the child's progress lines until one shows bytes done, then acts; true when it did.
bool ActOnProgress(TChild& child, const std::function<void()>& act) {
    while (const auto line = child.NextErrorLine()) {
        std::istringstream words(*line);
        std::string word;
        long long files = 0, total = 0, done = 0, bytes = 0;
        if (words >> word >> files >> total >> done >> bytes && word == "progreso" && done > 0) {
            act();
            return true;
        }
    }
    return false;
}

const std::vector<std::string> ProgressLines = {"QUARVEL_CLI_PROGRESS_LINES=1"};

TEST_F(TCliTest, CtrlCPartWayLeavesEveryFileWhole) {
    // Large files in memory, each with a job of its own: the signal comes as soon as the progress
    // shows bytes done, while each rewrite has most of its file before it.
    const std::size_t length = 96 * MiB + 5;
    const TBytes plain = RandomBytes(length, 10);
    const TBytes encrypted = TReferenceLayout(PasswordKey("clave")).Encrypt(plain);
    const std::string password = PasswordFile("clave");
    int interrupted = 0;
    for (int attempt = 0; attempt < 3 && interrupted == 0; ++attempt) {
        std::vector<std::string> arguments = {"encrypt", "--jobs", "3", "--password-file",
                                              password};
        std::vector<std::string> paths;
        for (int i = 0; i < 3; ++i) {
            paths.push_back(File("grande" + std::to_string(i), plain));
            arguments.push_back(paths.back());
        }
        TChild child(CliProgram(), arguments, ProgressLines);
        ASSERT_TRUE(child.Started());
        EXPECT_TRUE(ActOnProgress(child, [&] { child.Signal(SIGINT); }));
        const int status = child.Finish();
        for (const std::string& path : paths) {
            const TBytes now = Read(path);
            EXPECT_TRUE(now == plain || now == encrypted) << path << " is neither side";
            EXPECT_FALSE(HasRecord(path));
        }
        if (status == 130) {
            ++interrupted;
            EXPECT_NE(child.Out.find("Cancelado. El archivo se ha dejado como estaba."),
                      std::string::npos)
                << child.Out;
            EXPECT_NE(child.Out.find("Interrumpido: "), std::string::npos) << child.Out;
        } else {
            // The run ended before the signal came: every file is done.
            EXPECT_EQ(status, 0) << child.Out << child.Err;
        }
    }
    EXPECT_GT(interrupted, 0) << "no attempt was interrupted part-way";
}

// Kills the CLI with SIGKILL once its progress shows bytes done; true when that left a record.
bool KillCliPartWay(const std::vector<std::string>& arguments) {
    TChild child(CliProgram(), arguments, ProgressLines);
    ActOnProgress(child, [&] { child.Signal(SIGKILL); });
    return child.Finish() == 128 + SIGKILL;
}

TEST_F(TCliTest, AnInterruptedRunIsFinishedOrUndoneByTheOtherProgram) {
    const std::size_t length = 128 * MiB + 9;
    const TBytes plain = RandomBytes(length, 11);
    const TBytes encrypted = TReferenceLayout(PasswordKey("clave")).Encrypt(plain);
    const std::string path = PathText(fs::absolute(File("compartido.bin", plain)));
    const std::string password = PasswordFile("clave");
    const std::string records = DefaultRecordFolder();
    int cliInterrupted = 0, windowInterrupted = 0;
    for (int attempt = 0; attempt < 4 && (cliInterrupted == 0 || windowInterrupted == 0);
         ++attempt) {
        // The CLI killed part-way through Encrypt; the window's routine, as its own process,
        // finishes it (even attempts) or undoes it (odd ones).
        WriteBytes(path, plain);
        if (KillCliPartWay({"encrypt", "--password-file", password, path}) && HasRecord(path)) {
            ++cliInterrupted;
            const bool finish = attempt % 2 == 0;
            const TRunResult driver =
                RunProgram(QUARVEL_REWRITE_DRIVER,
                           {"run", records, path, "clave", finish ? "encrypt" : "decrypt", "0"});
            EXPECT_EQ(driver.Status, 0) << driver.Out;
            EXPECT_TRUE(Read(path) == (finish ? encrypted : plain));
            EXPECT_FALSE(HasRecord(path));
        }
        // The reverse: the window's routine, as its own process, killed part-way through
        // Decrypt; the CLI finishes it (odd attempts) or undoes it (even ones).
        WriteBytes(path, encrypted);
        bool killed = false;
        {
            TChild driver(QUARVEL_REWRITE_DRIVER, {"run", records, path, "clave", "decrypt", "0"});
            // The driver prints "progress DONE TOTAL PHASE" on standard output.
            while (const auto line = driver.NextOutLine()) {
                std::istringstream words(*line);
                std::string word;
                long long done = 0;
                if (words >> word >> done && word == "progress" && done > 0) {
                    driver.Signal(SIGKILL);
                    break;
                }
            }
            killed = driver.Finish() == 128 + SIGKILL;
        }
        if (killed && HasRecord(path)) {
            ++windowInterrupted;
            const bool finish = attempt % 2 == 1;
            const TRunResult cli =
                Cli({finish ? "decrypt" : "encrypt", "--password-file", password, path});
            EXPECT_EQ(cli.Status, 0) << cli.Out << cli.Err;
            EXPECT_EQ(cli.Out,
                      path + (finish ? ": Hecho. Se ha terminado el desencriptado que había "
                                       "quedado a medias.\n"
                                     : ": Hecho. Se ha deshecho el desencriptado que había "
                                       "quedado a medias: el archivo está como antes de él.\n"));
            EXPECT_TRUE(Read(path) == (finish ? plain : encrypted));
            EXPECT_FALSE(HasRecord(path));
        }
    }
    EXPECT_GT(cliInterrupted, 0) << "no CLI run was killed part-way";
    EXPECT_GT(windowInterrupted, 0) << "no run of the window's routine was killed part-way";
}

TEST_F(TCliTest, UnfinishedListsAKilledRunAndForgetDropsItsRecordOnlyWhenTold) {
    const TBytes plain = RandomBytes(64 * MiB + 3, 12);
    const std::string path = PathText(fs::absolute(File("a-medias.bin", plain)));
    const std::string password = PasswordFile("clave");
    bool unfinished = false;
    for (int attempt = 0; attempt < 4 && !unfinished; ++attempt) {
        WriteBytes(path, plain);
        unfinished =
            KillCliPartWay({"encrypt", "--password-file", password, path}) && HasRecord(path);
    }
    ASSERT_TRUE(unfinished) << "no run was killed part-way";
    // A hash beside another file warns of the half-done one alone, and hashes both as they stand.
    const std::string whole = PathText(fs::absolute(File("entero.bin", TBytes(4096, 0xFF))));
    const TRunResult hashed = Cli({"hash", whole, path});
    EXPECT_EQ(hashed.Status, 0) << hashed.Err;
    EXPECT_EQ(SplitLines(hashed.Out).size(), 2u) << hashed.Out;
    EXPECT_EQ(SplitLines(hashed.Err).size(), 1u) << hashed.Err;
    EXPECT_NE(hashed.Err.find("aviso: " + path + ": "), std::string::npos) << hashed.Err;
    EXPECT_NE(hashed.Err.find("El hash es el de su contenido tal como está."), std::string::npos);
    const TRunResult listed = Cli({"unfinished"});
    EXPECT_EQ(listed.Status, 0);
    EXPECT_EQ(listed.Out, path +
                              ": El archivo ha quedado a medio encriptar. Para terminar, vuelva "
                              "a encriptarlo con la misma contraseña; para deshacer lo hecho, "
                              "desencríptelo con ella.\n");

    // The file still fits its record: it is kept.
    const TRunResult kept = Cli({"forget", "--password-file", password, path});
    EXPECT_EQ(kept.Status, 1);
    EXPECT_EQ(SplitLines(kept.Out).size(), 2u) << kept.Out;
    EXPECT_NE(kept.Out.find("tiene el registro de un encriptado a medias"), std::string::npos);
    EXPECT_NE(kept.Out.find("aún encaja con su registro"), std::string::npos) << kept.Out;
    EXPECT_TRUE(HasRecord(path));

    const TBytes halfDone = Read(path);
    const TRunResult forgotten = Cli({"forget", "--force", path});
    EXPECT_EQ(forgotten.Status, 0) << forgotten.Out;
    EXPECT_NE(forgotten.Out.find("ya no se podrá terminar ni deshacer"), std::string::npos);
    EXPECT_NE(forgotten.Out.find(": registro olvidado"), std::string::npos) << forgotten.Out;
    EXPECT_FALSE(HasRecord(path));
    EXPECT_TRUE(SameBytes(Read(path), halfDone)) << "forget changed the file";
    EXPECT_EQ(Cli({"unfinished"}).Out, "No hay archivos con una operación sin terminar.\n");
}

#endif

// --- the command line's own guards and texts (Linux: the driver, signals, a pseudo-terminal) ---

#ifndef _WIN32

// Contents that break naive checks: zeros, 0xFF, a repeating pattern, a file that is mostly a
// hole, and random bytes.
enum class TContent { Zeros, Ones, Pattern, Sparse, Random };

TBytes Content(TContent kind, std::size_t length) {
    switch (kind) {
        case TContent::Zeros:
            return TBytes(length, 0);
        case TContent::Ones:
            return TBytes(length, 0xFF);
        case TContent::Pattern: {
            TBytes bytes(length);
            for (std::size_t i = 0; i < length; ++i) {
                bytes[i] = static_cast<std::uint8_t>(i * 7 % 251);
            }
            return bytes;
        }
        case TContent::Sparse: {
            TBytes bytes(length, 0);
            if (length > 0) {
                bytes[length - 1] = 0x5A;
            }
            return bytes;
        }
        case TContent::Random:
            break;
    }
    return RandomBytes(length, static_cast<std::uint32_t>(length));
}

// Writes a file whose content is Content(kind): a sparse one is made by extending it over a hole.
void WriteContent(const fs::path& path, TContent kind, std::size_t length) {
    if (kind != TContent::Sparse) {
        WriteBytes(path, Content(kind, length));
        return;
    }
    WriteBytes(path, {});
    fs::resize_file(path, length - 1);
    std::ofstream(path, std::ios::binary | std::ios::app) << '\x5A';
}

// The program with the arguments, in this process's environment with extra NAME=VALUE entries.
// Its standard input is a pipe the test writes lines into; its standard output and error are
// pipes the test reads, both at once so that neither fills while the test waits on the other,
// or descriptors the test gives (a pseudo-terminal's, /dev/full). A watched descriptor (the
// pseudo-terminal's other side) is read along with them.
class TRawChild {
  public:
    struct TSetup {
        std::vector<std::string> Environment;
        int Out = -1;
        int Err = -1;
        int Watch = -1;
    };

    TRawChild(const std::string& program, const std::vector<std::string>& arguments,
              const TSetup& setup)
        : WatchFd(setup.Watch) {
        int input[2], output[2] = {-1, -1}, error[2] = {-1, -1}, said[2];
        if (pipe2(input, O_CLOEXEC) != 0 || (setup.Out < 0 && pipe2(output, O_CLOEXEC) != 0) ||
            (setup.Err < 0 && pipe2(error, O_CLOEXEC) != 0) || pipe2(said, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, setup.Out < 0 ? output[1] : setup.Out,
                                         STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, setup.Err < 0 ? error[1] : setup.Err,
                                         STDERR_FILENO);
        // The driver's own words, apart from what the program says; last, as a descriptor given
        // for the others may have this number here.
        posix_spawn_file_actions_adddup2(&actions, said[1], SaidDescriptor);
        std::vector<std::string> words = {program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> variables = setup.Environment;
        variables.push_back("QUARVEL_DRIVER_SAY_FD=" + std::to_string(SaidDescriptor));
        for (char** inherited = environ; *inherited != nullptr; ++inherited) {
            const std::string name(*inherited, std::strcspn(*inherited, "="));
            if (std::none_of(setup.Environment.begin(), setup.Environment.end(),
                             [&](const std::string& v) { return v.starts_with(name + "="); })) {
                variables.push_back(*inherited);
            }
        }
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        // A closed pipe ends the child as it would from a shell, whatever this process does with
        // the signal.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        const int spawned =
            posix_spawn(&Pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        InFd = input[1];
        for (const int end : {output[1], error[1], said[1]}) {
            if (end >= 0) {
                close(end);
            }
        }
        OutFd = output[0];
        ErrFd = error[0];
        SaidFd = said[0];
        if (spawned != 0) {
            Pid = -1;
        }
    }
    ~TRawChild() {
        if (Pid > 0 && !Finished) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        for (int* fd : {&InFd, &OutFd, &ErrFd, &SaidFd}) {
            Close(*fd);
        }
    }
    TRawChild(const TRawChild&) = delete;
    TRawChild& operator=(const TRawChild&) = delete;

    bool Started() const { return Pid > 0; }

    // A line on its standard input: for the driver, the name of the hold to let go.
    void Line(const std::string& line) {
        const std::string text = line + "\n";
        if (InFd < 0 ||
            write(InFd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ADD_FAILURE() << "the child's input is closed";
        }
    }
    void Input(const std::string& text) {
        if (InFd >= 0 &&
            write(InFd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ADD_FAILURE() << "the child's input is closed";
        }
        Close(InFd);
    }
    // The test stops reading standard output: the child's next write there meets a closed pipe.
    void CloseOutput() { Close(OutFd); }
    void Signal(int number) { kill(Pid, number); }

    // Reads what comes until done() holds (true), or until every stream has ended (false).
    bool WaitFor(const std::function<bool()>& done) {
        for (;;) {
            if (done()) {
                return true;
            }
            std::vector<pollfd> polled;
            for (const int fd : {OutFd, ErrFd, SaidFd, WatchFd}) {
                if (fd >= 0) {
                    polled.push_back({fd, POLLIN, 0});
                }
            }
            if (polled.empty()) {
                return done();
            }
            if (poll(polled.data(), polled.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return done();
            }
            for (const pollfd& ready : polled) {
                if (ready.revents == 0) {
                    continue;
                }
                int& fd = ready.fd == OutFd    ? OutFd
                          : ready.fd == ErrFd  ? ErrFd
                          : ready.fd == SaidFd ? SaidFd
                                               : WatchFd;
                std::string& text = ready.fd == OutFd    ? Out
                                    : ready.fd == ErrFd  ? Err
                                    : ready.fd == SaidFd ? Said
                                                         : Watched;
                char buffer[65536];
                const ssize_t count = read(fd, buffer, sizeof buffer);
                if (count > 0) {
                    text.append(buffer, static_cast<std::size_t>(count));
                } else if (count == 0 || errno != EINTR) {
                    // The end, or EIO on a pseudo-terminal whose other side has closed.
                    if (&fd != &WatchFd) {
                        Close(fd);
                    } else {
                        WatchFd = -1;
                    }
                }
            }
        }
    }
    // A word of the driver ("held", "removed"); a text on standard output.
    bool Says(const std::string& word) const { return HasLine(Said, word); }
    bool OutHas(const std::string& text) const { return Out.find(text) != std::string::npos; }

    // Closes its input, reads everything to the end, and waits for it: the exit status, or 128
    // and the signal's number.
    int Finish() {
        Close(InFd);
        WaitFor([] { return false; });
        int status = 0;
        waitpid(Pid, &status, 0);
        Finished = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string Out, Err, Said, Watched;

  private:
    static constexpr int SaidDescriptor = 3;
    static bool HasLine(const std::string& text, const std::string& line) {
        return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
    }
    static void Close(int& fd) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    pid_t Pid = -1;
    int InFd = -1, OutFd = -1, ErrFd = -1, SaidFd = -1, WatchFd = -1;
    bool Finished = false;
};

// The progress lines of QUARVEL_CLI_PROGRESS_LINES=1 on standard error: the first one that shows
// the run stopping ("deshaciendo lo empezado"), and the bytes done of the last one.
bool ShowsStopping(const std::string& err) {
    return err.find(", deshaciendo lo empezado") != std::string::npos;
}
long long BytesDone(const std::string& err) {
    long long done = -1;
    for (const std::string& line : SplitLines(err)) {
        std::istringstream words(line);
        std::string word;
        long long files = 0, total = 0, bytes = 0, value = 0;
        if (words >> word >> files >> total >> value >> bytes && word == "progreso") {
            done = value;
        }
    }
    return done;
}

std::string Absolute(const std::string& path) {
    return PathText(fs::absolute(path));
}

// The record's name of the file at path.
std::string RecordNameOf(const std::string& path) {
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return RecordName(
        {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
        AbsolutePath(path));
}

// The traces of runs that did not end with their lines out.
std::vector<std::string> Traces() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(DefaultRecordFolder() + "/runs", error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

const std::string HoldRead = "QUARVEL_DRIVER_HOLD_READ=";
const std::string HoldRemoved = "QUARVEL_DRIVER_HOLD_REMOVED=";
constexpr std::int64_t BigLength = 12 * 1024 * 1024 + 5;
constexpr std::int64_t HoldAt = 8 * 1024 * 1024;

class TGuardTest : public TCliTest {
  protected:
    // The runs killed here leave records and traces of files gone with the test's folder; no
    // other test is to meet them.
    void TearDown() override {
        std::error_code error;
        fs::remove_all(DefaultRecordFolder(), error);
    }

    // Shell words: the command line of a message run by the shell, with quarvel-cli on its way.
    TRunResult Shell(const std::string& command) {
        return RunProgram(
            "/bin/sh", {"-c", command}, {},
            {"PATH=" + PathText(fs::path(CliProgram()).parent_path()) + ":" + std::getenv("PATH")});
    }
};

// --- one rewrite per file and run -------------------------------------------------------------

TEST_F(TGuardTest, AFileNamedTwiceInARunIsRewrittenOnceAndSaidSo) {
    const std::string password = PasswordFile("clave");
    const TReferenceLayout layout(PasswordKey("clave"));
    struct TCase {
        const char* Name;
        // Makes the files in folder and gives the words of the run after the password.
        std::function<std::vector<std::string>(const fs::path& folder)> Words;
        std::size_t Files;
        std::size_t Groups;
    };
    const TCase cases[] = {
        {"the same path twice",
         [](const fs::path& folder) {
             const std::string path = PathText(folder / "a.bin");
             return std::vector<std::string>{path, path};
         },
         1, 1},
        {"a hard link and its twin",
         [](const fs::path& folder) {
             fs::create_hard_link(folder / "a.bin", folder / "gemelo.bin");
             return std::vector<std::string>{PathText(folder / "a.bin"),
                                             PathText(folder / "gemelo.bin")};
         },
         1, 1},
        {"a symbolic link and its target",
         [](const fs::path& folder) {
             fs::create_symlink(folder / "a.bin", folder / "enlace.bin");
             return std::vector<std::string>{PathText(folder / "enlace.bin"),
                                             PathText(folder / "a.bin")};
         },
         1, 1},
        {"overlapping --recursive folders",
         [](const fs::path& folder) {
             fs::create_directories(folder / "sub");
             fs::rename(folder / "b.bin", folder / "sub" / "b.bin");
             return std::vector<std::string>{"--recursive", PathText(folder),
                                             PathText(folder / "sub")};
         },
         20, 1},
        {"every name given twice, as *.bin *.bin",
         [](const fs::path& folder) {
             std::vector<std::string> words;
             for (int round = 0; round < 2; ++round) {
                 for (const auto& entry : fs::directory_iterator(folder)) {
                     words.push_back(PathText(entry.path()));
                 }
             }
             return words;
         },
         20, 20},
    };
    const TContent kinds[] = {TContent::Zeros, TContent::Ones, TContent::Pattern, TContent::Sparse,
                              TContent::Random};
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const TTempFolder folder;
        std::vector<fs::path> paths;
        std::vector<TBytes> plains;
        for (int i = 0; i < 20; ++i) {
            std::string name = i == 0 ? "a" : i == 1 ? "b" : "f";
            if (i > 1) {
                name += std::to_string(i);
            }
            const fs::path path = folder / (name + ".bin");
            WriteContent(path, kinds[i % 5], 5000 + static_cast<std::size_t>(i) * 17);
            paths.push_back(path);
            plains.push_back(ReadBytes(path));
        }
        const std::vector<std::string> words = test.Words(folder.Path());
        for (const char* command : {"encrypt", "decrypt"}) {
            // Made-up contents of no kind: their first bytes are no question here.
            std::vector<std::string> arguments = {command,           "--jobs",          "4",
                                                  "--no-kind-check", "--password-file", password};
            arguments.insert(arguments.end(), words.begin(), words.end());
            const TRunResult run = Cli(arguments);
            EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
            const std::string once = std::string(command) == "encrypt"
                                         ? " son el mismo archivo: se encripta una sola vez."
                                         : " son el mismo archivo: se desencripta una sola vez.";
            std::size_t groups = 0;
            for (const std::string& line : SplitLines(run.Out)) {
                groups += line.ends_with(once) ? 1 : 0;
            }
            EXPECT_EQ(groups, test.Groups) << run.Out;
            EXPECT_EQ(run.Out.find("Otro proceso"), std::string::npos) << run.Out;
            if (test.Files > 1) {
                EXPECT_NE(run.Out.find("\n" + std::to_string(test.Files) + " de " +
                                       std::to_string(test.Files) + " archivos "),
                          std::string::npos)
                    << run.Out;
            }
            for (std::size_t i = 0; i < paths.size(); ++i) {
                const fs::path path = fs::exists(paths[i]) ? paths[i] : folder / "sub" / "b.bin";
                const bool named = test.Files == 20 || i == 0;
                const TBytes expected = std::string(command) == "encrypt" && named
                                            ? layout.Encrypt(plains[i])
                                            : plains[i];
                EXPECT_TRUE(SameBytes(ReadBytes(path), expected)) << command << " " << path;
            }
        }
    }
}

// A run of the driver killed at a hold: encrypt (or decrypt) of a large file held part-way and a
// small one, on two jobs.
struct TKillCase {
    const char* Name;
    const char* Command;
    // The small file's record removed and the run held there, before its line is out; otherwise
    // the small file is done and said while the large one is held.
    bool HoldAfterSmallsRecord;
};

class TKillTest : public TGuardTest, public testing::WithParamInterface<TKillCase> {};

TEST_P(TKillTest, ARerunOfAKilledMultiFileRunRewritesNoFileTwice) {
    const TKillCase& test = GetParam();
    const bool encrypt = std::string(test.Command) == "encrypt";
    const TReferenceLayout layout(PasswordKey("clave"));
    const TBytes bigPlain = Content(TContent::Pattern, BigLength);
    const TBytes smallPlain = Content(TContent::Ones, 70000);
    const std::string big =
        Absolute(File("grande.bin", encrypt ? bigPlain : layout.Encrypt(bigPlain)));
    const std::string small =
        Absolute(File("pequeño.bin", encrypt ? smallPlain : layout.Encrypt(smallPlain)));
    const std::string password = PasswordFile("clave");
    // The large file's pattern is of no kind: its first bytes are no question here.
    const std::vector<std::string> arguments = {test.Command,      "--jobs", "2", "--no-kind-check",
                                                "--password-file", password, big, small};
    std::vector<std::string> environment = {HoldRead + std::to_string(HoldAt) + ":" + big};
    if (test.HoldAfterSmallsRecord) {
        environment.push_back(HoldRemoved + RecordNameOf(small));
    }
    {
        TRawChild child(QUARVEL_CLI_DRIVER, arguments, {environment});
        ASSERT_TRUE(child.Started());
        const std::string smallsLine =
            small + (encrypt ? ": Hecho. Archivo encriptado." : ": Hecho. Archivo desencriptado.");
        ASSERT_TRUE(child.WaitFor([&] {
            return child.Says("held") &&
                   (test.HoldAfterSmallsRecord ? child.Says("removed") : child.OutHas(smallsLine));
        })) << child.Out
            << child.Err;
        child.Signal(SIGKILL);
        EXPECT_EQ(child.Finish(), 128 + SIGKILL);
        // Printed the moment it was known, not kept behind the large file's.
        EXPECT_EQ(child.OutHas(smallsLine), !test.HoldAfterSmallsRecord) << child.Out;
    }
    EXPECT_FALSE(HasRecord(small));
    EXPECT_FALSE(Traces().empty());

    const TRunResult rerun = Cli(arguments);
    EXPECT_EQ(rerun.Status, 0) << rerun.Out << rerun.Err;
    EXPECT_NE(
        rerun.Out.find(small + ": Hecho. Ya estaba " + (encrypt ? "encriptado" : "desencriptado")),
        std::string::npos)
        << rerun.Out;
    EXPECT_TRUE(SameBytes(Read(big), encrypt ? layout.Encrypt(bigPlain) : bigPlain));
    EXPECT_TRUE(SameBytes(Read(small), encrypt ? layout.Encrypt(smallPlain) : smallPlain));
    EXPECT_FALSE(HasRecord(big));
    EXPECT_FALSE(HasRecord(small));
    // Said and settled: nothing is left behind a run that ended with its lines out.
    EXPECT_TRUE(Traces().empty()) << testing::PrintToString(Traces());
}

const TKillCase KillCases[] = {
    {"EncryptSmallSaid", "encrypt", false},
    {"EncryptSmallsRecordGoneLineNotOut", "encrypt", true},
    {"DecryptSmallsRecordGoneLineNotOut", "decrypt", true},
};
INSTANTIATE_TEST_SUITE_P(Kills, TKillTest, testing::ValuesIn(KillCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TGuardTest, AFileChangedAfterAKilledRunIsLeftAloneUntilTheForgetItNames) {
    // Killed once the small file is done and its record gone, before its line: then a byte of it
    // changes. The run cannot tell what the file is now, and refuses it.
    const TReferenceLayout layout(PasswordKey("clave"));
    const std::string big = Absolute(File("grande.bin", Content(TContent::Zeros, BigLength)));
    const TBytes smallPlain = Content(TContent::Pattern, 9000);
    const std::string small = Absolute(File("con espacio y 'comilla'.bin", smallPlain));
    const std::string password = PasswordFile("clave", "la clave.txt");
    const std::vector<std::string> arguments = {"encrypt", "--jobs", "2",  "--password-file",
                                                password,  big,      small};
    {
        TRawChild child(
            QUARVEL_CLI_DRIVER, arguments,
            {{HoldRead + std::to_string(HoldAt) + ":" + big, HoldRemoved + RecordNameOf(small)}});
        ASSERT_TRUE(child.WaitFor([&] { return child.Says("held") && child.Says("removed"); }))
            << child.Err;
        child.Signal(SIGKILL);
        child.Finish();
    }
    TBytes changed = Read(small);
    ASSERT_TRUE(SameBytes(changed, layout.Encrypt(smallPlain)));
    // In the head, by which a run tells the file's sides; a change beyond it leaves the file
    // taken for done, which is no rewrite either.
    changed[100] ^= 0x01;
    WriteBytes(fs::path(small), changed);

    const TRunResult refused = Cli({"encrypt", "--password-file", password, small});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_TRUE(SameBytes(Read(small), changed));
    const std::string lead = "olvide ese rastro con: ";
    const std::size_t at = refused.Out.find(lead);
    ASSERT_NE(at, std::string::npos) << refused.Out;
    const std::string forget =
        refused.Out.substr(at + lead.size(), refused.Out.find('\n', at) - at - lead.size());
    EXPECT_EQ(forget, "quarvel-cli forget --password-file '" + password + "' '" +
                          PathText(Folder / "con espacio y '\\''comilla'\\''.bin") + "'");
    // A wrong password cannot tell that the file left the trace: it stays.
    const TRunResult wrong = Cli({"forget", "--password-file", PasswordFile("otra"), small});
    EXPECT_EQ(wrong.Status, 1);
    EXPECT_NE(wrong.Out.find("la contraseña no es la de la ejecución anterior"), std::string::npos)
        << wrong.Out;
    // The command named, as the shell runs it, forgets it; the next run encrypts the file.
    const TRunResult forgotten = Shell(forget);
    EXPECT_EQ(forgotten.Status, 0) << forgotten.Out << forgotten.Err;
    EXPECT_NE(forgotten.Out.find(": rastro olvidado"), std::string::npos) << forgotten.Out;
    const TRunResult again = Cli({"encrypt", "--password-file", password, small});
    EXPECT_EQ(again.Status, 0) << again.Out;
    EXPECT_TRUE(SameBytes(Read(small), layout.Encrypt(changed)));
}

TEST_F(TGuardTest, ForgetJudgesARecordByThePasswordAsEncryptAndDecryptDo) {
    // A record holding a block: the run is killed once the progress shows a window written while
    // the read of a later one is held.
    const TBytes plain = Content(TContent::Sparse, BigLength);
    const std::string path = Absolute(File("mi informe.bin", plain));
    const std::string password = PasswordFile("clave");
    {
        TRawChild child(QUARVEL_CLI_DRIVER, {"encrypt", "--password-file", password, path},
                        {{HoldRead + std::to_string(HoldAt) + ":" + path, ProgressLines[0]}});
        ASSERT_TRUE(child.WaitFor([&] {
            return child.Says("held") && BytesDone(child.Err) >= 4 * 1024 * 1024;
        })) << child.Err;
        child.Signal(SIGKILL);
        child.Finish();
    }
    ASSERT_TRUE(HasRecord(path));
    struct TStep {
        const char* Name;
        std::string Password;
        int Status;
        const char* Says;
    };
    const TStep unchanged[] = {
        {"the right password, the file as the record left it", password, 1,
         "aún encaja con su registro"},
        {"another password", PasswordFile("otra", "otra.txt"), 1,
         "la contraseña no es la de la operación sin terminar"},
    };
    for (const TStep& step : unchanged) {
        SCOPED_TRACE(step.Name);
        const TRunResult run = Cli({"forget", "--password-file", step.Password, path});
        EXPECT_EQ(run.Status, step.Status) << run.Out << run.Err;
        EXPECT_NE(run.Out.find(step.Says), std::string::npos) << run.Out;
        EXPECT_TRUE(HasRecord(path));
    }
    // One byte changed in a window the record describes: length and identity still fit, only
    // the sectors tell. Encrypt and decrypt refuse it and name the forget that drops the record.
    TBytes changed = Read(path);
    changed[100] ^= 0x80;
    WriteBytes(fs::path(path), changed);
    std::string forget;
    for (const char* command : {"encrypt", "decrypt"}) {
        const TRunResult refused = Cli({command, "--password-file", password, path});
        EXPECT_EQ(refused.Status, 1);
        const std::string lead = "Para olvidar su registro, que ya no sirve: ";
        const std::size_t at = refused.Out.find(lead);
        ASSERT_NE(at, std::string::npos) << refused.Out;
        forget =
            refused.Out.substr(at + lead.size(), refused.Out.find('\n', at) - at - lead.size());
        EXPECT_TRUE(SameBytes(Read(path), changed));
    }
    EXPECT_EQ(forget, "quarvel-cli forget --password-file " + password + " '" + path + "'");
    const TRunResult forgotten = Shell(forget);
    EXPECT_EQ(forgotten.Status, 0) << forgotten.Out << forgotten.Err;
    EXPECT_NE(forgotten.Out.find(": registro olvidado"), std::string::npos) << forgotten.Out;
    EXPECT_FALSE(HasRecord(path));
    EXPECT_TRUE(SameBytes(Read(path), changed)) << "forget changed the file";
}

// --- signals and standard output --------------------------------------------------------------

enum class TStopKind { ClosedPipe, ClosedPipeIgnored, HangUp, FullDisk };

struct TStopCase {
    const char* Name;
    TStopKind Kind;
    int Status;
    const char* Says;  // on standard error
};

class TStopTest : public TGuardTest, public testing::WithParamInterface<TStopCase> {};

TEST_P(TStopTest, AStopPartWayLeavesEveryFileWholeNoRecordAndARerunDoneOnce) {
    // Four files on two jobs: the first held part-way, the second held once it is done and its
    // record gone, before its line. The stop comes with that line (a closed pipe, a full disk)
    // or while both are held (a hang-up), and the first goes on only once the run shows it is
    // undoing what it had begun.
    const TStopCase& test = GetParam();
    const TReferenceLayout layout(PasswordKey("clave"));
    std::vector<std::string> paths;
    std::vector<TBytes> plains;
    const TContent kinds[] = {TContent::Pattern, TContent::Zeros, TContent::Ones, TContent::Random};
    for (int i = 0; i < 4; ++i) {
        plains.push_back(Content(kinds[i], i == 0 ? BigLength : 20000 + i));
        paths.push_back(Absolute(File("f" + std::to_string(i) + ".bin", plains.back())));
    }
    std::vector<std::string> arguments = {"encrypt", "--jobs", "2", "--password-file",
                                          PasswordFile("clave")};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    const std::vector<std::string> environment = {
        HoldRead + std::to_string(HoldAt) + ":" + paths[0], HoldRemoved + RecordNameOf(paths[1]),
        ProgressLines[0]};
    std::string program = QUARVEL_CLI_DRIVER;
    std::vector<std::string> words = arguments;
    if (test.Kind == TStopKind::ClosedPipeIgnored) {
        // Started with SIGPIPE ignored, as a shell's trap leaves it: the write fails instead.
        program = "/bin/sh";
        words = {"-c", "trap '' PIPE; exec \"$0\" \"$@\"", QUARVEL_CLI_DRIVER};
        words.insert(words.end(), arguments.begin(), arguments.end());
    }
    const int full = test.Kind == TStopKind::FullDisk ? open("/dev/full", O_WRONLY) : -1;
    int status;
    std::string err;
    {
        TRawChild child(program, words, {environment, full});
        ASSERT_TRUE(child.Started());
        if (full >= 0) {
            close(full);
        }
        ASSERT_TRUE(child.WaitFor([&] { return child.Says("held") && child.Says("removed"); }))
            << child.Err;
        if (test.Kind == TStopKind::HangUp) {
            child.Signal(SIGHUP);
        } else {
            if (test.Kind != TStopKind::FullDisk) {
                // As "| head" does once it has what it wants: here before the first line.
                child.CloseOutput();
            }
            child.Line("removed");
        }
        ASSERT_TRUE(child.WaitFor([&] { return ShowsStopping(child.Err); })) << child.Err;
        child.Line("removed");
        child.Line("held");
        status = child.Finish();
        err = child.Err;
    }
    EXPECT_EQ(status, test.Status) << err;
    EXPECT_NE(err.find(test.Says), std::string::npos) << err;
    // The summary on standard error, where it can still be read.
    EXPECT_NE(err.find("quarvel-cli: Interrumpido: "), std::string::npos) << err;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const TBytes now = Read(paths[i]);
        EXPECT_TRUE(now == plains[i] || now == layout.Encrypt(plains[i])) << paths[i];
        EXPECT_FALSE(HasRecord(paths[i])) << paths[i];
    }
    EXPECT_TRUE(SameBytes(Read(paths[0]), plains[0])) << "the held file was not undone";
    EXPECT_TRUE(SameBytes(Read(paths[1]), layout.Encrypt(plains[1])));
    // The lines that went nowhere are in the run's trace: the rerun encrypts each file once.
    const TRunResult rerun = Cli(arguments);
    EXPECT_EQ(rerun.Status, 0) << rerun.Out << rerun.Err;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(SameBytes(Read(paths[i]), layout.Encrypt(plains[i]))) << paths[i];
    }
    EXPECT_TRUE(Traces().empty());
}

const TStopCase StopCases[] = {
    {"ClosedPipe", TStopKind::ClosedPipe, 141, ""},
    {"ClosedPipeWithTheSignalIgnored", TStopKind::ClosedPipeIgnored, 1,
     "quarvel-cli: error de escritura: el programa que leía la salida ha terminado"},
    {"HangUp", TStopKind::HangUp, 129, ""},
    {"FullDisk", TStopKind::FullDisk, 1,
     "quarvel-cli: error de escritura: no queda espacio en el disco"},
};
INSTANTIATE_TEST_SUITE_P(Stops, TStopTest, testing::ValuesIn(StopCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TGuardTest, HashToAFullDiskExitsWithOneAsSha1sumDoes) {
    const std::string path = File("datos.bin", Content(TContent::Pattern, 3000));
    for (const std::string& program : {CliProgram(), std::string("/usr/bin/sha1sum")}) {
        const int full = open("/dev/full", O_WRONLY);
        std::vector<std::string> words = {path, path};
        if (program == CliProgram()) {
            words.insert(words.begin(), "hash");
        }
        TRawChild child(program, words, {{}, full});
        close(full);
        EXPECT_EQ(child.Finish(), 1) << program << ": " << child.Err;
        if (program == CliProgram()) {
            EXPECT_TRUE(child.Err.starts_with(
                "quarvel-cli: error de escritura: no queda espacio en el disco\n"))
                << child.Err;
        }
    }
}

// --- standard input and lists of names -------------------------------------------------------

TEST_F(TGuardTest, HashOfStandardInputAndOfListsOfNamesPrintsWhatSha1sumPrints) {
    const TContent kinds[] = {TContent::Zeros, TContent::Ones, TContent::Pattern, TContent::Random};
    for (const TContent kind : kinds) {
        const TBytes bytes = Content(kind, (1 << 20) + 3);
        const std::string input(bytes.begin(), bytes.end());
        const TRunResult ours = Cli({"hash", "-"}, input);
        EXPECT_EQ(ours.Status, 0) << ours.Err;
        EXPECT_EQ(ours.Out, RunProgram("/usr/bin/sha1sum", {"-"}, input).Out);
    }
    EXPECT_EQ(Cli({"hash", "-"}).Out, RunProgram("/usr/bin/sha1sum", {"-"}).Out);

    // Names that a list of lines cannot hold (a line feed) come NUL-separated, as find -print0
    // gives them; they join the names of the command line in one run.
    const std::vector<std::string> names = {"con espacio.bin", "salto\nde línea.bin",
                                            "barra\\invertida.bin", "-guion.bin", "año.bin"};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < names.size(); ++i) {
        paths.push_back(File(names[i], Content(TContent::Pattern, 100 + i)));
    }
    const std::string first = File("primero.bin", Content(TContent::Ones, 77));
    std::string zeroList;
    for (const std::string& path : paths) {
        zeroList += path + '\0';
    }
    std::ofstream(Folder / "lista0", std::ios::binary) << zeroList;
    std::vector<std::string> all = {"--", first};
    all.insert(all.end(), paths.begin(), paths.end());
    const std::string expected = RunProgram("/usr/bin/sha1sum", all).Out;
    const TRunResult zeros =
        Cli({"hash", first, "--files-from", PathText(Folder / "lista0"), "--null"});
    EXPECT_EQ(zeros.Status, 0) << zeros.Err;
    EXPECT_EQ(zeros.Out, expected);
    // One a line from standard input, with Windows line ends and an empty line among them.
    const TRunResult lines = Cli({"hash", "--files-from", "-"},
                                 first + "\r\n" + paths[0] + "\n\n" + paths[3] + "\n" + paths[4]);
    EXPECT_EQ(lines.Status, 0) << lines.Err;
    EXPECT_EQ(lines.Out,
              RunProgram("/usr/bin/sha1sum", {"--", first, paths[0], paths[3], paths[4]}).Out);

    // One run, one summary: a name of the list that is missing among them.
    const std::string missing = PathText(Folder / "falta.bin");
    const TRunResult some = Cli({"hash", first, "--files-from", "-"}, paths[0] + "\n" + missing);
    EXPECT_EQ(some.Status, 1);
    EXPECT_EQ(SplitLines(some.Out).size(), 2u) << some.Out;
    EXPECT_EQ(some.Err, "quarvel-cli: " + missing +
                            ": El archivo no puede ser abierto: no existe el archivo o la "
                            "carpeta.\nquarvel-cli: 2 de 3 archivos leídos; 1 no.\n");

    // Encrypt takes a list as well, and refuses standard input as a file, as it rewrites files
    // in place.
    const TReferenceLayout layout(PasswordKey("clave"));
    const TBytes before = Read(paths[1]);
    std::ofstream(Folder / "uno0", std::ios::binary) << paths[1] << '\0';
    const TRunResult listed = Cli({"encrypt", "--password-file", PasswordFile("clave"),
                                   "--files-from", PathText(Folder / "uno0"), "--null"});
    EXPECT_EQ(listed.Status, 0) << listed.Out << listed.Err;
    EXPECT_TRUE(SameBytes(Read(paths[1]), layout.Encrypt(before)));
    for (const char* command : {"encrypt", "decrypt", "probe"}) {
        const TRunResult refused =
            Cli({command, "--password-file", PasswordFile("clave"), "-"}, "datos");
        EXPECT_EQ(refused.Status, 2) << command;
        EXPECT_NE(refused.Err.find("no lee la entrada estándar («-»)"), std::string::npos)
            << refused.Err;
    }
}

// --- reasons ----------------------------------------------------------------------------------

TEST_F(TGuardTest, EveryRefusalOfAFileSaysWhy) {
    const std::string password = PasswordFile("clave");
    const std::string fifo = PathText(Folder / "tuberia");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string locked = File("nadie-escribe.bin", Content(TContent::Zeros, 100));
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directory(Folder / "carpeta");
    // A copy of a program, running: the system refuses to write its file.
    const std::string program = PathText(Folder / "programa");
    fs::copy_file("/bin/cat", program);
    TRawChild running(program, {}, {});
    ASSERT_TRUE(running.Started());
    const std::string unreadable = File("ajeno.bin", Content(TContent::Ones, 100));
    fs::permissions(unreadable, fs::perms::owner_read | fs::perms::owner_write);
    struct TCase {
        const char* Name;
        std::vector<std::string> Words;
        std::string Path;
        const char* Reason;
        // As another user: root reads every file.
        bool AsNobody = false;
    };
    std::vector<TCase> cases = {
        {"missing",
         {"encrypt", "--password-file", password},
         PathText(Folder / "falta"),
         "no existe el archivo o la carpeta"},
        {"a folder to probe",
         {"probe", "--password-file", password},
         PathText(Folder / "carpeta"),
         "es una carpeta"},
        {"a FIFO to hash",
         {"hash"},
         fifo,
         "no es un archivo normal, sino una tubería con nombre (FIFO)"},
        {"a FIFO to encrypt",
         {"encrypt", "--password-file", password},
         fifo,
         "no es un archivo normal, sino una tubería con nombre (FIFO)"},
        {"/dev/null",
         {"encrypt", "--password-file", password},
         "/dev/null",
         "no es un archivo normal, sino un dispositivo"},
        {"a file nobody may write",
         {"encrypt", "--password-file", password},
         locked,
         "nadie tiene permiso para escribir en él"},
        {"a program running",
         {"encrypt", "--password-file", password},
         program,
         "otro programa lo está usando"},
        {"no permission", {"hash"}, unreadable, "permiso denegado", geteuid() == 0},
    };
    for (const char* device : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1"}) {
        struct stat status;
        if (stat(device, &status) == 0 && S_ISBLK(status.st_mode)) {
            cases.push_back({"a block device",
                             {"hash"},
                             device,
                             "no es un archivo normal, sino un dispositivo"});
            break;
        }
    }
    if (geteuid() != 0) {
        fs::permissions(unreadable, fs::perms::none);
    }
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        std::vector<std::string> words = test.Words;
        words.push_back(test.Path);
        TRunResult run;
        if (test.AsNobody) {
            words.insert(words.begin(),
                         {"--reuid=65534", "--regid=65534", "--clear-groups", CliProgram()});
            run = RunProgram("/usr/bin/setpriv", words);
        } else {
            run = Cli(words);
        }
        EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
        const std::string said = test.Words.front() == "hash" ? run.Err : run.Out;
        EXPECT_NE(said.find(ShownPath(test.Path) + ": "), std::string::npos) << said;
        EXPECT_NE(said.find(test.Reason), std::string::npos) << said;
    }
    running.Input("");
    EXPECT_EQ(running.Finish(), 0);
    EXPECT_TRUE(SameBytes(Read(locked), Content(TContent::Zeros, 100)));
}

TEST_F(TGuardTest, ARefusalOnAReadOnlyOrAFullFileSystemSaysWhy) {
    // Mounts of its own, in a mount namespace of its own: root's, where the system lets one be
    // made.
    const TRunResult probe = RunProgram("/usr/bin/unshare", {"-m", "true"});
    if (probe.Status != 0) {
        GTEST_SKIP() << "no mount namespace here: " << probe.Err;
    }
    const std::string password = PasswordFile("clave");
    const std::string mount = PathText(Folder / "montaje");
    fs::create_directory(mount);
    const std::string plain = File("datos.bin", Content(TContent::Pattern, 5000));
    struct TCase {
        const char* Name;
        std::string Script;
        const char* Reason;
    };
    const TCase cases[] = {
        {"a read-only file system",
         R"(mount -t tmpfs none "$1" && cp "$2" "$1/f" && mount -o remount,ro "$1" &&
            exec "$3" encrypt --password-file "$4" "$1/f")",
         "el disco o el sistema de archivos es de solo lectura"},
        {"a full disk under the records",
         R"(mount -t tmpfs -o size=64k none "$1" && cp "$2" "$1/f" &&
            (cat /dev/zero > "$1/lleno" 2>/dev/null; true) &&
            XDG_DATA_HOME="$1/datos" exec "$3" encrypt --password-file "$4" "$1/f")",
         "No queda espacio en el disco"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const TRunResult run =
            RunProgram("/usr/bin/unshare",
                       {"-m", "sh", "-c", test.Script, "sh", mount, plain, CliProgram(), password});
        EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
        EXPECT_NE(run.Out.find(mount + "/f: "), std::string::npos) << run.Out;
        EXPECT_NE(run.Out.find(test.Reason), std::string::npos) << run.Out;
    }
}

// --- the terminal -----------------------------------------------------------------------------

// What a terminal of the given width shows after text, row by row, each without its trailing
// spaces: printable characters, "\r", "\n" (which the terminal gets as "\r\n"), "\x1B[K", and the
// wrap after the last column as xterm makes it, once the next character comes. Any other control
// character or escape is a failure: a name's would act on the terminal.
std::vector<std::string> Screen(const std::string& text, std::size_t width) {
    std::vector<std::vector<std::string>> rows(1);
    std::size_t row = 0, column = 0;
    bool pendingWrap = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r') {
            column = 0;
            pendingWrap = false;
            ++i;
        } else if (byte == '\n') {
            rows.resize(++row + 1);
            pendingWrap = false;
            ++i;
        } else if (byte == 0x1B) {
            EXPECT_EQ(text.compare(i, 3, "\x1B[K"), 0) << "a raw escape at " << i;
            if (rows[row].size() > column) {
                rows[row].resize(column);
            }
            i += 3;
        } else if (byte < 0x20 || byte == 0x7F) {
            ADD_FAILURE() << "a raw control character " << int{byte} << " at " << i;
            ++i;
        } else {
            std::size_t length = 1;
            while (i + length < text.size() &&
                   (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
                ++length;
            }
            if (pendingWrap) {
                rows.resize(++row + 1);
                column = 0;
                pendingWrap = false;
            }
            if (rows[row].size() <= column) {
                rows[row].resize(column + 1, " ");
            }
            rows[row][column] = text.substr(i, length);
            if (column + 1 == width) {
                pendingWrap = true;
            } else {
                ++column;
            }
            i += length;
        }
    }
    std::vector<std::string> shown;
    for (const auto& cells : rows) {
        std::string line;
        for (const std::string& cell : cells) {
            line += cell;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        shown.push_back(line);
    }
    return shown;
}

// The rows lines take on a terminal of the given width, as Screen gives them.
std::vector<std::string> Wrapped(const std::vector<std::string>& lines, std::size_t width) {
    std::vector<std::string> rows;
    const auto add = [&](std::string row) {
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    };
    for (const std::string& line : lines) {
        std::string row;
        std::size_t count = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const bool lead = (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
            if (lead && count == width) {
                add(row);
                row.clear();
                count = 0;
            }
            row += line[i];
            count += lead ? 1 : 0;
        }
        add(row);
    }
    return rows;
}

struct TPseudoTerminal {
    int Master = -1, Slave = -1;
    explicit TPseudoTerminal(unsigned short columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        EXPECT_EQ(openpty(&Master, &Slave, nullptr, nullptr, &size), 0);
        fcntl(Master, F_SETFD, FD_CLOEXEC);
        fcntl(Slave, F_SETFD, FD_CLOEXEC);
    }
    ~TPseudoTerminal() {
        CloseSlave();
        close(Master);
    }
    // Once the child has it: the master then ends when the child's last copy closes.
    void CloseSlave() {
        if (Slave >= 0) {
            close(Slave);
            Slave = -1;
        }
    }
};

TEST_F(TGuardTest, TheProgressLineFitsANarrowTerminalAndNeverMixesWithTheLines) {
    // Narrower than the progress line's shortest text ("0/4 archivos, 0 B de 12,0 MiB").
    constexpr unsigned short Columns = 24;
    const std::string big = Absolute(File("grande.bin", Content(TContent::Zeros, BigLength)));
    std::vector<std::string> paths = {big};
    // A name with an escape sequence and a bell, which must reach no terminal as they are.
    for (const char* name : {"uno.bin", "rojo\x1B[31m\a.bin", "tres.bin"}) {
        paths.push_back(Absolute(File(name, Content(TContent::Pattern, 3000))));
    }
    // The small files' pattern is of no kind: their first bytes are no question here.
    std::vector<std::string> arguments = {
        "encrypt", "--jobs", "2", "--no-kind-check", "--password-file", PasswordFile("clave")};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    const std::vector<std::string> hold = {HoldRead + std::to_string(HoldAt) + ":" + big};

    // Standard output and error on the same narrow terminal.
    TPseudoTerminal terminal(Columns);
    std::string shown;
    {
        TRawChild child(QUARVEL_CLI_DRIVER, arguments,
                        {hold, terminal.Slave, terminal.Slave, terminal.Master});
        terminal.CloseSlave();
        // The large file is held while the progress is drawn in place.
        ASSERT_TRUE(child.WaitFor([&] {
            return child.Says("held") && child.Watched.find(" archivos, ") != std::string::npos;
        })) << child.Watched;
        child.Line("held");
        EXPECT_EQ(child.Finish(), 0) << child.Watched;
        shown = child.Watched;
    }
    // Every drawing of the progress fits a row, with a column to spare.
    std::size_t draws = 0;
    for (std::size_t at = shown.find('\r'); at != std::string::npos;
         at = shown.find('\r', at + 1)) {
        const std::size_t end = shown.find("\x1B[K", at);
        if (end == std::string::npos || shown.find('\n', at) < end) {
            continue;
        }
        const std::string drawn = shown.substr(at + 1, end - at - 1);
        EXPECT_LE(Wrapped({drawn}, Columns - 1).size(), 1u) << drawn;
        draws += drawn.empty() ? 0 : 1;
    }
    EXPECT_GT(draws, 0u);
    // What stays on the screen is the lines, each whole on its rows, and no trace of a progress.
    std::vector<std::string> lines = {"4 de 4 archivos encriptados."};
    for (const std::string& path : paths) {
        lines.push_back(ShownPath(path) + ": Hecho. Archivo encriptado.");
    }
    std::vector<std::string> rows = Screen(shown, Columns);
    rows.erase(std::remove(rows.begin(), rows.end(), std::string()), rows.end());
    std::vector<std::string> expected = Wrapped(lines, Columns);
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected) << shown;

    // Through a pipe (| tee), the lines reach the terminal when the other program writes them:
    // no progress is drawn on the terminal meanwhile.
    arguments[0] = "decrypt";
    TPseudoTerminal errors(Columns);
    {
        TRawChild child(QUARVEL_CLI_DRIVER, arguments, {hold, -1, errors.Slave, errors.Master});
        errors.CloseSlave();
        // A result line out while the large file is held: on a terminal, the progress would be
        // drawn again at once after it.
        ASSERT_TRUE(child.WaitFor([&] {
            return child.Says("held") && SplitLines(child.Out).size() == 3;
        })) << child.Out;
        child.Line("held");
        EXPECT_EQ(child.Finish(), 0) << child.Err;
        EXPECT_EQ(child.Watched, "");
        EXPECT_EQ(SplitLines(child.Out).size(), 5u) << child.Out;
    }

    // hash's lines are sha1sum's, byte for byte, for a program to read; on a terminal the name's
    // control characters are escaped.
    const std::string& named = paths[2];
    const TRunResult piped = Cli({"hash", named});
    EXPECT_NE(piped.Out.find(named), std::string::npos);
    TPseudoTerminal output(Columns);
    {
        TRawChild child(CliProgram(), {"hash", named}, {{}, output.Slave, -1, output.Master});
        output.CloseSlave();
        EXPECT_EQ(child.Finish(), 0) << child.Err;
        EXPECT_EQ(child.Watched.find('\x1B'), std::string::npos);
        EXPECT_EQ(child.Watched.find('\a'), std::string::npos);
        EXPECT_NE(child.Watched.find("rojo\\u{001b}[31m\\u{0007}.bin"), std::string::npos)
            << child.Watched;
        EXPECT_EQ(child.Watched.substr(0, 40), piped.Out.substr(0, 40)) << "the digest";
    }
}

// --- the tree of --recursive ------------------------------------------------------------------

TEST_F(TGuardTest, RecursiveStaysInTheTreeWhenAFolderIsSwappedForALinkDuringTheRun) {
    const TReferenceLayout layout(PasswordKey("clave"));
    const std::string password = PasswordFile("clave");
    for (const char* command : {"encrypt", "hash"}) {
        SCOPED_TRACE(command);
        const TTempFolder folder;
        const fs::path tree = folder / "arbol";
        fs::create_directories(tree / "a");
        fs::create_directories(tree / "b");
        fs::create_directories(folder / "fuera");
        const TBytes big = Content(TContent::Pattern, BigLength);
        const TBytes small = Content(TContent::Ones, 5000);
        WriteBytes(tree / "a" / "1.bin", big);
        WriteBytes(tree / "b" / "2.bin", small);
        WriteBytes(folder / "fuera" / "2.bin", small);
        const std::string held = PathText(tree / "a" / "1.bin");
        std::vector<std::string> words = {command, "--jobs", "1", "--recursive", PathText(tree)};
        if (std::string(command) == "encrypt") {
            words.insert(words.begin() + 1, {"--password-file", password});
        }
        int status;
        std::string out, err;
        {
            TRawChild child(QUARVEL_CLI_DRIVER, words,
                            {{HoldRead + std::to_string(HoldAt) + ":" + held}});
            // Listed, and held on the first file: another user swaps the second's folder for a
            // link that leads out of the tree.
            ASSERT_TRUE(child.WaitFor([&] { return child.Says("held"); })) << child.Err;
            fs::rename(tree / "b", folder / "movida");
            fs::create_directory_symlink(folder / "fuera", tree / "b");
            child.Line("held");
            status = child.Finish();
            out = child.Out;
            err = child.Err;
        }
        EXPECT_EQ(status, 1) << out << err;
        const std::string said = std::string(command) == "hash" ? err : out;
        EXPECT_NE(said.find(PathText(tree / "b" / "2.bin") +
                            ": Ya no es el archivo que se encontró en la carpeta"),
                  std::string::npos)
            << said;
        EXPECT_TRUE(SameBytes(ReadBytes(folder / "fuera" / "2.bin"), small));
        EXPECT_TRUE(SameBytes(ReadBytes(folder / "movida" / "2.bin"), small));
        EXPECT_TRUE(SameBytes(ReadBytes(tree / "a" / "1.bin"),
                              std::string(command) == "hash" ? big : layout.Encrypt(big)));
        if (std::string(command) == "hash") {
            EXPECT_EQ(out, Sha1Hex(big) + "  " + held + "\n");
        }
    }
}

// --- probe's candidates -----------------------------------------------------------------------

TEST_F(TGuardTest, ProbeSkipsALineItCannotUseReadsAtMostItsCapAndWarnsOfAListOthersRead) {
    const TBytes pdf = Text("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n");
    const std::string path = File("viejo.pdf", TReferenceLayout(PasswordKey("buena")).Encrypt(pdf));
    // A character the code page lacks, bytes that are not UTF-8: skipped, each by its line.
    const TRunResult skipped =
        Cli({"probe", "--password-file", PasswordFile("mala\xC4\x81\n\xF1\nbuena"), path});
    EXPECT_EQ(skipped.Status, 0) << skipped.Err;
    EXPECT_EQ(skipped.Out, path + ": 3 (PDF)\n");
    EXPECT_NE(skipped.Err.find("aviso: línea 1: "), std::string::npos) << skipped.Err;
    EXPECT_NE(skipped.Err.find("aviso: línea 2: "), std::string::npos) << skipped.Err;
    // The cap: the line after it is not read.
    for (const std::size_t line : {MaxProbeCandidates, MaxProbeCandidates + 1}) {
        std::string list;
        for (std::size_t n = 1; n < line; ++n) {
            list += "otra" + std::to_string(n) + "\n";
        }
        list += "buena\nmas\n";
        const TRunResult run = Cli({"probe", "--password-file", PasswordFile(list), path});
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_NE(run.Err.find("aviso: solo se prueban las primeras 10000 líneas"),
                  std::string::npos)
            << run.Err;
        EXPECT_EQ(run.Out.find(": " + std::to_string(line) + " (PDF)") != std::string::npos,
                  line == MaxProbeCandidates)
            << run.Out;
    }
    // A list others may read is said; one only its owner reads is not.
    const std::string list = PasswordFile("buena");
    EXPECT_EQ(Cli({"probe", "--password-file", list, path}).Err, "");
    fs::permissions(list, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    const TRunResult shared = Cli({"probe", "--password-file", list, path});
    EXPECT_NE(shared.Err.find("otros usuarios pueden leer el archivo de contraseñas " + list),
              std::string::npos)
        << shared.Err;
}

#endif

}  // namespace
