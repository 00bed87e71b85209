// quarvel-cli.exe the Windows way, through the real program under Windows (Wine): patterns that no
// Windows shell expands, a quoted one left as typed, --recursive beyond MAX_PATH, a file another
// program holds without sharing, and the session's end in the middle of an Encrypt.

#include <gtest/gtest.h>
#include <windows.h>

#include <QCoreApplication>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "layout_reference.h"
#include "paths.h"
#include "recordformat.h"
#include "rewrite.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Beside the test programs' folder, where the build puts both programs; the driver beside this
// one.
fs::path ThisFolder() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path();
}
std::string CliProgram() {
    return PathText(ThisFolder().parent_path() / "quarvel-cli.exe");
}
std::string CliDriver() {
    return PathText(ThisFolder() / "cli_driver.exe");
}

// The text as the program writes it, with line breaks of one "\n".
std::string Lines(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The program with the words after its name as a Windows shell passes them on, in folder.
TRunResult Typed(const std::string& words, const fs::path& folder) {
    TChild child(CliProgram(), TChild::TRawWords{words, PathText(folder)});
    if (!child.Started()) {
        return {-1, {}, "not started"};
    }
    child.Input({});
    const int status = child.Finish();
    return {status, Lines(child.Out), Lines(child.Err)};
}

std::string Sha1Hex(const TBytes& bytes) {
    const TSHA1Digest digest = OpenSslSha1(bytes);
    std::string hex;
    for (const std::uint8_t byte : digest) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
}

TBytes Pattern(std::size_t length) {
    TBytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 % 251);
    }
    return bytes;
}

// The path in the long form, which reaches beyond MAX_PATH with every call of the system.
fs::path Long(const fs::path& path) {
    return fs::path(L"\\\\?\\" + fs::absolute(path).make_preferred().wstring());
}

class TCliWindowsTest : public testing::Test {
  protected:
    // A run whose lines were lost (the session's end) keeps its trace in the records folder for
    // the next run; no later test, whose files may reuse its files' identities, is to meet it.
    void SetUp() override {
        QCoreApplication::setApplicationName(QStringLiteral("quarvel"));
        ClearTraces();
    }
    void TearDown() override { ClearTraces(); }
    static void ClearTraces() {
        std::error_code error;
        fs::remove_all(Long(fs::path(DefaultRecordFolder()) / "runs"), error);
    }

    std::string File(const fs::path& name, const TBytes& content) {
        WriteBytes(Long(Folder / name), content);
        return PathText(Folder / name);
    }
    std::string PasswordFile(const std::string& text) {
        return File("clave.txt", TBytes(text.begin(), text.end()));
    }
    TBytes Read(const fs::path& path) { return ReadBytes(Long(path)); }
    bool HasRecord(const std::string& path) {
        TRewriteOptions options;
        options.RecordFolder = DefaultRecordFolder();
        return UnfinishedRewriteOf(AbsolutePath(path), options).has_value();
    }

    TTempFolder Folder;
};

// --- patterns ---------------------------------------------------------------------------------

TEST_F(TCliWindowsTest, UnquotedPatternsAreExpandedByWindowsRulesAndQuotedOnesAreTakenAsTyped) {
    const TBytes one = Pattern(100), two(3000, 0), three(20, 0xFF), four = Pattern(17);
    File("uno.pdf", one);
    File("dos.PDF", two);
    File("tres.txt", three);
    File("oculto.pdf", one);
    ASSERT_TRUE(SetFileAttributesW(Long(Folder / "oculto.pdf").c_str(), FILE_ATTRIBUTE_HIDDEN));
    fs::create_directory(Folder / "Mis documentos");
    File("Mis documentos/cuatro.pdf", four);
    struct TCase {
        const char* Words;
        int Status;
        std::string Out;
        std::string Err;
    };
    const TCase cases[] = {
        // A match, in the order of the names whatever their case; no hidden file.
        {"hash *.pdf", 0, Sha1Hex(two) + "  dos.PDF\n" + Sha1Hex(one) + "  uno.pdf\n", ""},
        {"hash ?no.pdf tres.*", 0, Sha1Hex(one) + "  uno.pdf\n" + Sha1Hex(three) + "  tres.txt\n",
         ""},
        // The folder part quoted for its space, the pattern outside the quotes.
        {"hash \"Mis documentos\"\\*.pdf", 0, Sha1Hex(four) + "  Mis documentos\\cuatro.pdf\n", ""},
        // No match: the word as typed, refused with why.
        {"hash *.doc uno.pdf", 1, Sha1Hex(one) + "  uno.pdf\n",
         "quarvel-cli: *.doc: El archivo no puede ser abierto: ningún archivo coincide con el "
         "patrón.\nquarvel-cli: 1 de 2 archivos leídos; 1 no.\n"},
        // Quoted: no pattern, and no file can be named so.
        {"hash \"*.pdf\"", 1, "",
         "quarvel-cli: *.pdf: El archivo no puede ser abierto: el nombre de un archivo no puede "
         "llevar * ni ?, y entre comillas el patrón no se expande.\n"},
        {"hash \"Mis documentos\\*.pdf\"", 1, "",
         "quarvel-cli: Mis documentos\\*.pdf: El archivo no puede ser abierto: el nombre de un "
         "archivo no puede llevar * ni ?, y entre comillas el patrón no se expande.\n"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Words);
        const TRunResult run = Typed(test.Words, Folder.Path());
        EXPECT_EQ(run.Status, test.Status);
        EXPECT_EQ(run.Out, test.Out);
        EXPECT_EQ(run.Err, test.Err);
    }
}

TEST_F(TCliWindowsTest, OnlyFileWordsAreExpandedSoAPatternNeverBecomesAFileToRewrite) {
    // An option's value is a name, never a pattern: "clave*.txt" expanded would make the second
    // password file a file to encrypt.
    const TBytes plain = Pattern(5000);
    const std::string path = File("datos.bin", plain);
    const TBytes secret = {'c', 'l', 'a', 'v', 'e', '\n'};
    File("clave1.txt", secret);
    File("clave2.txt", secret);
    const TRunResult run = Typed("encrypt --password-file clave*.txt datos.bin", Folder.Path());
    EXPECT_EQ(run.Status, 2) << run.Out;
    EXPECT_NE(run.Err.find("no se puede abrir el archivo de contraseñas clave*.txt: el nombre no "
                           "es válido"),
              std::string::npos)
        << run.Err;
    EXPECT_TRUE(SameBytes(Read(Folder / "datos.bin"), plain));
    EXPECT_TRUE(SameBytes(Read(Folder / "clave2.txt"), secret));

    // A pattern's matches are files, named as often as the patterns name them: once rewritten.
    const TRunResult twice =
        Typed("encrypt --password-file clave1.txt dat*.bin *.bin", Folder.Path());
    EXPECT_EQ(twice.Status, 0) << twice.Out << twice.Err;
    EXPECT_NE(twice.Out.find("se encripta una sola vez"), std::string::npos) << twice.Out;
    EXPECT_TRUE(SameBytes(Read(Folder / "datos.bin"),
                          TReferenceLayout(PasswordKey("clave")).Encrypt(plain)));
    EXPECT_FALSE(HasRecord(path));
}

// --- long paths -------------------------------------------------------------------------------

TEST_F(TCliWindowsTest, RecursiveWalksAndRewritesFilesBeyondMaxPath) {
    fs::path deep = "arbol";
    for (int i = 1; deep.native().size() < 300; ++i) {
        deep /= "una-carpeta-de-nombre-largo-" + std::to_string(i);
    }
    ASSERT_TRUE(fs::create_directories(Long(Folder / deep)));
    const TReferenceLayout layout(PasswordKey("clave"));
    struct TFile {
        fs::path Name;
        TBytes Plain;
    };
    const TFile files[] = {
        {"arbol/arriba.bin", Pattern(8192 + 17)},
        {deep / "ceros.bin", TBytes(3 * 8192 + 5, 0)},
        {deep / "unos.bin", TBytes(4096, 0xFF)},
        {deep.parent_path() / "medio.bin", Pattern(31)},
    };
    for (const TFile& file : files) {
        File(file.Name, file.Plain);
    }
    ASSERT_GT(PathText(Folder / files[1].Name).size(), std::size_t{MAX_PATH});
    const std::string password = PasswordFile("clave\n");
    const TRunResult run =
        Typed("encrypt --recursive --password-file clave.txt arbol", Folder.Path());
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_EQ(run.Err, "");
    for (const TFile& file : files) {
        SCOPED_TRACE(PathText(file.Name));
        EXPECT_NE(run.Out.find(PathText(fs::path(file.Name).make_preferred()) +
                               ": Hecho. Archivo encriptado."),
                  std::string::npos)
            << run.Out;
        EXPECT_TRUE(SameBytes(Read(Folder / file.Name), layout.Encrypt(file.Plain)));
        EXPECT_FALSE(HasRecord(PathText(Folder / file.Name)));
    }
    EXPECT_NE(run.Out.find("4 de 4 archivos encriptados."), std::string::npos) << run.Out;

    // A FILE word beyond MAX_PATH, absolute as well.
    const std::string deepPath = PathText(Folder / files[1].Name);
    const TRunResult hash = Typed("hash \"" + deepPath + "\"", Folder.Path());
    EXPECT_EQ(hash.Status, 0) << hash.Err;
    EXPECT_EQ(hash.Out, Sha1Hex(layout.Encrypt(files[1].Plain)) + "  " + deepPath + "\n");

    // A folder another program holds without sharing is passed over, said in Spanish, and the
    // walk goes on.
    const fs::path middle = Folder / deep.parent_path();
    const HANDLE held = CreateFileW(Long(middle).c_str(), FILE_LIST_DIRECTORY, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const TRunResult partly = Typed("hash --recursive arbol", Folder.Path());
    CloseHandle(held);
    EXPECT_EQ(partly.Status, 1);
    EXPECT_EQ(partly.Out, Sha1Hex(layout.Encrypt(files[0].Plain)) + "  arbol\\arriba.bin\n");
    EXPECT_NE(partly.Err.find("arbol: no se pudo leer toda la carpeta: " +
                              PathText(deep.parent_path().make_preferred()) +
                              ": el archivo está abierto en otro programa"),
              std::string::npos)
        << partly.Err;
}

// A tree that holds a link back to its top which the system shows as a plain folder (made by
// with_unix_link_loop.sh, named in QUARVEL_LOOP_FOLDER; ctest's cli_windows_test.LinkLoop).
TEST_F(TCliWindowsTest, RecursiveNeverWalksAFolderItIsAlreadyUnder) {
    const char* folder = std::getenv("QUARVEL_LOOP_FOLDER");
    if (folder == nullptr) {
        GTEST_SKIP() << "run by ctest's cli_windows_test.LinkLoop";
    }
    const TRunResult run = Typed("hash --recursive \"" + std::string(folder) + "\"", Folder.Path());
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, Sha1Hex({'a', 'r', 'r', 'i', 'b', 'a'}) + "  " + folder + "\\a.bin\n" +
                           Sha1Hex({'a', 'b', 'a', 'j', 'o'}) + "  " + folder + "\\rama\\b.bin\n");
    EXPECT_EQ(run.Err, "");
}

// --- a file another program holds -------------------------------------------------------------

TEST_F(TCliWindowsTest, AFileAnotherProgramHoldsWithoutSharingIsRefusedWithThatReason) {
    const TBytes plain = Pattern(20000);
    const std::string path = File("abierto.bin", plain);
    PasswordFile("clave\n");
    {
        const HANDLE held = CreateFileW(Long(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const TRunResult encrypt =
            Typed("encrypt --password-file clave.txt abierto.bin", Folder.Path());
        const TRunResult hash = Typed("hash abierto.bin", Folder.Path());
        CloseHandle(held);
        EXPECT_EQ(encrypt.Status, 1);
        EXPECT_EQ(encrypt.Out,
                  "abierto.bin: El archivo no puede ser abierto: el archivo está abierto en otro "
                  "programa.\n");
        EXPECT_EQ(hash.Status, 1);
        EXPECT_EQ(hash.Err,
                  "quarvel-cli: abierto.bin: El archivo no puede ser abierto: el archivo está "
                  "abierto en otro programa.\n");
    }
    EXPECT_TRUE(SameBytes(Read(path), plain));
    EXPECT_FALSE(HasRecord(path));
}

// --- the session's end ------------------------------------------------------------------------

// Starts a program of Wine's (or Windows') own with its words.
bool StartSystemProgram(std::wstring line, HANDLE& process) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &information)) {
        return false;
    }
    CloseHandle(information.hThread);
    process = information.hProcess;
    return true;
}

bool HasLine(const std::string& text, const std::string& line) {
    std::istringstream lines(Lines(text));
    for (std::string got; std::getline(lines, got);) {
        if (got == line) {
            return true;
        }
    }
    return false;
}

TEST_F(TCliWindowsTest, TheSessionsEndMidEncryptUndoesTheRewriteAndEndsTheProgram) {
    // Two files on two jobs: the large one held part-way through its read, the small one held
    // once it is done and its record gone. The session ends meanwhile (wineboot --end-session
    // sends the program's window WM_QUERYENDSESSION, then WM_ENDSESSION), and the held work goes
    // on only once the run shows it is undoing what it had begun.
    const TReferenceLayout layout(PasswordKey("clave"));
    const TBytes big = Pattern(12 * 1024 * 1024 + 5);
    const TBytes small(20000 + 3, 0xFF);
    const std::string bigPath = AbsolutePath(File("grande.bin", big));
    const std::string smallPath = AbsolutePath(File("pequeno.bin", small));
    const std::string password = PasswordFile("clave\n");
    BY_HANDLE_FILE_INFORMATION information{};
    {
        const HANDLE file =
            CreateFileW(Long(smallPath).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        GetFileInformationByHandle(file, &information);
        CloseHandle(file);
    }
    const std::string smallRecord =
        RecordName({information.dwVolumeSerialNumber,
                    (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow},
                   smallPath);
    TChild driver(CliDriver(),
                  {"encrypt", "--jobs", "2", "--password-file", password, bigPath, smallPath},
                  {"QUARVEL_DRIVER_HOLD_READ=" + std::to_string(8 * 1024 * 1024) + ":" + bigPath,
                   "QUARVEL_DRIVER_HOLD_REMOVED=" + smallRecord, "QUARVEL_CLI_PROGRESS_LINES=1"});
    ASSERT_TRUE(driver.Started());
    bool held = false, removed = false;
    while (!(held && removed)) {
        const std::optional<std::string> line = driver.NextErrorLine();
        ASSERT_TRUE(line) << driver.Err;
        held = held || *line == "held";
        removed = removed || *line == "removed";
    }
    HANDLE wineboot = nullptr;
    ASSERT_TRUE(StartSystemProgram(L"wineboot --end-session", wineboot));
    // The holds go once the run shows it is stopping, or once it is clear that it will not:
    // wineboot is done, or the program has ended.
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false, sessionEnded = false, driverEnded = false;
    const auto tell = [&](bool& what) {
        {
            const std::lock_guard guard(lock);
            what = true;
        }
        changed.notify_all();
    };
    std::thread reader([&] {
        while (const std::optional<std::string> line = driver.NextErrorLine()) {
            if (line->find(", deshaciendo lo empezado") != std::string::npos) {
                tell(stopping);
            }
        }
        tell(driverEnded);
    });
    std::thread waiter([&] {
        WaitForSingleObject(wineboot, INFINITE);
        tell(sessionEnded);
    });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return stopping || sessionEnded || driverEnded; });
        EXPECT_TRUE(stopping) << "the session's end did not stop the run";
    }
    driver.Input("removed\nheld\n");
    reader.join();
    const int status = driver.Finish();
    waiter.join();
    DWORD winebootStatus = 1;
    GetExitCodeProcess(wineboot, &winebootStatus);
    CloseHandle(wineboot);

    EXPECT_EQ(status, 129) << driver.Out << driver.Err;
    EXPECT_EQ(winebootStatus, 0u) << "the program held the session up";
    EXPECT_TRUE(HasLine(driver.Out, bigPath + ": Cancelado. El archivo se ha dejado como estaba."))
        << driver.Out;
    EXPECT_TRUE(HasLine(driver.Out, smallPath + ": Hecho. Archivo encriptado.")) << driver.Out;
    EXPECT_NE(driver.Err.find("quarvel-cli: Interrumpido: 1 de 2 archivos encriptados"),
              std::string::npos)
        << driver.Err;
    EXPECT_TRUE(SameBytes(Read(bigPath), big)) << "the held file was not undone";
    EXPECT_TRUE(SameBytes(Read(smallPath), layout.Encrypt(small)));
    EXPECT_FALSE(HasRecord(bigPath));
    EXPECT_FALSE(HasRecord(smallPath));
}

}  // namespace
