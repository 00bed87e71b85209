// quarvel-cli through the real program, as a process of its own: the round trip on the layout's
// lengths, where passwords come from and which are refused, many files with failing ones among
// them, hash and check against sha1sum, probe, one rewrite per file across processes, Ctrl-C
// part-way, and a run interrupted in one program finished by the other.

#include <gtest/gtest.h>
#include <QCoreApplication>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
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
#include "filecommands.h"
#include "fileerror.h"
#include "layout_reference.h"
#include "paths.h"
#include "rewrite.h"
#include "slow_files.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// --- the program and its records --------------------------------------------------------------

std::string CliProgram() {
#ifdef _WIN32
    // Beside the test programs' folder, where the build puts both programs.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return PathText(fs::path(self).parent_path().parent_path() / "quarvel-cli.exe");
#else
    return QUARVEL_CLI;
#endif
}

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
    // A password file holding text and a line end.
    std::string PasswordFile(const std::string& text, const std::string& name = "clave.txt") {
        const fs::path path = Folder / name;
        std::ofstream(path, std::ios::binary) << text << "\n";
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
    const std::vector<std::string> lines = SplitLines(encrypted.Out);
    ASSERT_EQ(lines.size(), paths.size() + 1) << encrypted.Out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(lines[i], paths[i] + ": Hecho. Archivo encriptado.");
        EXPECT_TRUE(SameBytes(Read(paths[i]), layout.Encrypt(plains[i]))) << paths[i];
    }
    EXPECT_EQ(lines.back(), std::to_string(paths.size()) + " de " + std::to_string(paths.size()) +
                                " archivos encriptados.");

    arguments[0] = "decrypt";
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
    EXPECT_EQ(run.Out, good1 + ": Hecho. Archivo encriptado.\n" + missing +
                           ": El archivo no puede ser abierto...\n" + folder +
                           ": es una carpeta; use --recursive para sus archivos\n" + good2 +
                           ": Hecho. Archivo encriptado.\n2 de 4 archivos encriptados; 2 no.\n");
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
    EXPECT_NE(missing.Err.find("El archivo no puede ser abierto..."), std::string::npos);
}

TEST_F(TCliTest, CheckFindsTheOneChangedFileInListsOfEveryForm) {
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(File("f" + std::to_string(i) + ".bin",
                             RandomBytes(2000 + static_cast<std::size_t>(i), i)));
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

    // A list with a line of no form, read from standard input.
    const TRunResult odd =
        Cli({"check", "-"}, Sha1Hex(Read(paths[1])) + "  " + paths[1] + "\nesto no es un hash\n");
    EXPECT_EQ(odd.Status, 1);
    EXPECT_NE(odd.Out.find(paths[1] + ": coincide"), std::string::npos) << odd.Out;
    EXPECT_NE(odd.Out.find("línea 2: no es una línea de hash"), std::string::npos) << odd.Out;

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
    const TRunResult listed = Cli({"unfinished"});
    EXPECT_EQ(listed.Status, 0);
    EXPECT_EQ(listed.Out, path +
                              ": El archivo ha quedado a medio encriptar. Para terminar, vuelva "
                              "a encriptarlo con la misma contraseña; para deshacer lo hecho, "
                              "desencríptelo con ella.\n");

    // The file still fits its record: it is kept.
    const TRunResult kept = Cli({"forget", path});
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

}  // namespace
